// ModelReader.cpp -- starting the reading program for a file, watching it and checking its answer.
//
// Each read is a fresh process: the reading program is executed (posix_spawn: nothing of this
// process, its threads among them, runs in the child), limits its own address space, reads one
// file and writes its answer to a pipe. This process watches the reading process's resident
// memory and time while it waits, kills it past either, takes no more of the answer than the
// bounds allow, and reaps the process whatever it did.
#include "ModelReader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "ModelAnswer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long a read may run, and how often its memory is looked at meanwhile.
constexpr std::chrono::seconds kReadTime(10);
constexpr int kWatchMilliseconds = 20;

// Room in the pipe for the whole ground model, so that its reading process need not wait for
// this one to read (where the system allows that much).
constexpr int kPipeSize = 1 << 20;

// No file can be opened under a longer path.
constexpr std::size_t kMaxPath = 65536;

std::string gProgram;

// game-model-reader in the folder of the file this code was loaded from, as the process's own
// mappings name it.
std::string DefaultProgram() {
    const auto here = reinterpret_cast<std::uintptr_t>(&DefaultProgram);
    std::string program;
    FILE* maps = std::fopen("/proc/self/maps", "r");
    if (!maps) return program;
    char line[kMaxPath];
    while (std::fgets(line, sizeof line, maps)) {
        unsigned long from = 0, to = 0;
        int file = 0;
        if (std::sscanf(line, "%lx-%lx %*s %*s %*s %*s %n", &from, &to, &file) < 2 || file == 0) continue;
        if (here < from || here >= to) continue;
        std::string path = line + file;
        const std::size_t slash = path.rfind('/');
        if (path[0] == '/' && slash != std::string::npos) program = path.substr(0, slash + 1) + "game-model-reader";
        break;
    }
    std::fclose(maps);
    return program;
}

const std::string& Program() {
    static const std::string found = DefaultProgram();
    return gProgram.empty() ? found : gProgram;
}

// A process's resident memory in bytes, from /proc/<pid>/statm.
std::uint64_t ResidentBytes(pid_t pid) {
    unsigned long total = 0, resident = 0;
    char file[48];
    std::snprintf(file, sizeof file, "/proc/%d/statm", int(pid));
    if (FILE* statm = std::fopen(file, "r")) {
        if (std::fscanf(statm, "%lu %lu", &total, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return std::uint64_t(resident) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// A running read: the reading process, the read end of the pipe it answers through (not
// blocking), and when its time is up.
struct Reading {
    pid_t pid = -1;
    int pidfd = -1;
    int answer = -1;
    Clock::time_point deadline;
    const char* stopped = nullptr;  // why it was stopped, once it was
};

// Starts the reading program on path; 0, or the error that kept it from starting.
int StartReading(const std::string& path, Reading* reading) {
    const std::string& program = Program();
    if (program.empty()) return ENOENT;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC | O_NONBLOCK) != 0) return errno;
    fcntl(channel[1], F_SETPIPE_SZ, kPipeSize);
    // Only the write end of the pipe reaches the program, as its answer descriptor, blocking.
    const int flags = fcntl(channel[1], F_GETFL);
    fcntl(channel[1], F_SETFL, flags & ~O_NONBLOCK);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], kModelAnswerFd);
    posix_spawn_file_actions_addclosefrom_np(&actions, kModelAnswerFd + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    const int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    if (error != 0) {
        close(channel[0]);
        return error;
    }
    *reading = Reading{pid, int(syscall(SYS_pidfd_open, pid, 0)), channel[0], Clock::now() + kReadTime, nullptr};
    return 0;
}

// Ends the reading process, killing it first when it was stopped, and reaps it. Why it failed,
// or null when it exited on its own with success.
const char* EndReading(Reading* reading) {
    if (reading->stopped) kill(reading->pid, SIGKILL);
    int status = 0;
    while (waitpid(reading->pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(reading->answer);
    if (reading->pidfd >= 0) close(reading->pidfd);
    const char* stopped = reading->stopped;
    *reading = Reading{};
    if (stopped) return stopped;
    if (WIFSIGNALED(status)) return "crashed";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed";
    return nullptr;
}

// Waits until fd is readable: false once the reading is stopped, past its time or memory.
bool WaitFor(Reading* reading, int fd) {
    for (;;) {
        pollfd ready = {fd, POLLIN, 0};
        // A poll that fails is a look that found nothing: the deadline still ends the wait.
        const int polled = poll(&ready, 1, kWatchMilliseconds);
        if (Clock::now() > reading->deadline) {
            reading->stopped = "ran past its time";
            return false;
        }
        if (ResidentBytes(reading->pid) > kModelReadMemory) {
            reading->stopped = "took more than its memory";
            return false;
        }
        if (polled > 0) return true;
    }
}

enum class Received { kAll, kEnded, kStopped };

// Reads exactly size bytes of the answer, unless it ends first or the reading is stopped.
Received Receive(Reading* reading, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitFor(reading, reading->answer)) return Received::kStopped;
        const ssize_t n = read(reading->answer, p, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Received::kEnded;
        p += n;
        size -= std::size_t(n);
    }
    return Received::kAll;
}

// Whether the answer ends here: no byte more before the pipe closes.
bool ReceiveEnd(Reading* reading) {
    char extra;
    const Received received = Receive(reading, &extra, 1);
    if (received == Received::kAll) reading->stopped = "sent more than its answer";
    return received == Received::kEnded;
}

// Whether a header keeps to the bounds: a verdict, a reason only where one belongs, and
// counts only for a drawable mesh, within what 16-bit indices and the read's memory allow.
bool Valid(const ModelAnswerHeader& header) {
    switch (header.verdict) {
        case ModelVerdict::kUnread:
            return header.reason == -1 && header.vertexCount == 0 && header.faceCount == 0;
        case ModelVerdict::kUndrawable:
            return header.reason >= 0 && header.reason < kUndrawableReasonCount && header.vertexCount == 0 &&
                   header.faceCount == 0;
        case ModelVerdict::kDrawable:
            return header.reason == -1 && header.vertexCount > 0 && header.vertexCount <= kMaxModelVertices &&
                   header.faceCount > 0 && header.faceCount <= kMaxModelFaces;
    }
    return false;
}

// Takes the reading's answer, checked, and ends the reading.
ModelRead FinishReading(Reading* reading) {
    ModelRead read;
    ModelAnswerHeader header = {};
    MeshVertex* vertices = nullptr;
    unsigned short* indices = nullptr;
    bool whole = Receive(reading, &header, sizeof header) == Received::kAll;
    if (whole && !Valid(header)) {
        reading->stopped = "sent a malformed answer";
        whole = false;
    }
    if (whole && header.verdict == ModelVerdict::kDrawable) {
        vertices = new (std::nothrow) MeshVertex[header.vertexCount];
        indices = new (std::nothrow) unsigned short[std::size_t(header.faceCount) * 3];
        whole = vertices && indices &&
                Receive(reading, vertices, sizeof(MeshVertex) * header.vertexCount) == Received::kAll &&
                Receive(reading, indices, sizeof(unsigned short) * 3 * std::size_t(header.faceCount)) ==
                    Received::kAll;
        for (std::size_t i = 0; whole && i < std::size_t(header.faceCount) * 3; ++i) {
            if (indices[i] >= header.vertexCount) {
                reading->stopped = "sent an index past its vertices";
                whole = false;
            }
        }
    }
    whole = whole && ReceiveEnd(reading);
    // Whatever came, the process must end by itself in its time: else it is stopped.
    if (!reading->stopped && (reading->pidfd >= 0 ? !WaitFor(reading, reading->pidfd) : !whole)) {
        if (!reading->stopped) reading->stopped = "sent a short answer";
    }
    const char* failed = EndReading(reading);
    if (!failed && !whole) failed = "sent a short answer";
    if (failed) {
        delete[] vertices;
        delete[] indices;
        read.outcome = ModelRead::kStopped;
        read.reason = failed;
        return read;
    }
    if (header.verdict == ModelVerdict::kUndrawable) {
        read.outcome = ModelRead::kUndrawable;
        read.reason = kUndrawableReasons[header.reason];
    } else if (header.verdict == ModelVerdict::kDrawable) {
        read = ModelRead{ModelRead::kDrawable, nullptr, vertices, indices, header.vertexCount, header.faceCount};
    }
    return read;
}

// What names a file's content for the check of a read ahead: the same file, unchanged.
struct Identity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
};

bool IdentityOf(const std::string& path, Identity* identity) {
    struct stat file;
    if (stat(path.c_str(), &file) != 0) return false;
    *identity = Identity{file.st_dev, file.st_ino, file.st_size, file.st_mtim, file.st_ctim};
    return true;
}

bool SameIdentity(const Identity& a, const Identity& b) {
    auto same = [](const timespec& x, const timespec& y) { return x.tv_sec == y.tv_sec && x.tv_nsec == y.tv_nsec; };
    return a.device == b.device && a.inode == b.inode && a.size == b.size && same(a.modified, b.modified) &&
           same(a.changed, b.changed);
}

// The read started ahead: its path, the file as it was when the read began, the process that
// started it (a forked copy of that process leaves it alone) and the reading (none: pid < 0).
struct Ahead {
    std::string path;
    Identity identity;
    pid_t owner = 0;
    Reading reading;
};
Ahead ahead;

}  // namespace

void SetModelReadingProgram(const std::string& program) { gProgram = program; }

void ReadModelAhead(const std::string& path) {
    if (ahead.reading.pid >= 0 || path.size() >= kMaxPath) return;
    Identity identity;
    if (!IdentityOf(path, &identity)) return;
    Reading reading;
    if (StartReading(path, &reading) != 0) return;
    ahead.path = path;
    ahead.identity = identity;
    ahead.owner = getpid();
    ahead.reading = reading;
}

void DropModelReadAhead() {
    if (ahead.reading.pid < 0) return;
    if (ahead.owner == getpid()) {
        ahead.reading.stopped = "dropped";
        EndReading(&ahead.reading);
    } else {
        // The process is the other one's child: only the descriptors are this process's.
        close(ahead.reading.answer);
        if (ahead.reading.pidfd >= 0) close(ahead.reading.pidfd);
    }
    ahead.reading = Reading{};
}

ModelRead ReadModel(const std::string& path) {
    ModelRead read;
    // No file opens under a longer path, so the importer would not read it either.
    if (path.size() >= kMaxPath) return read;
    if (ahead.reading.pid >= 0) {
        Identity now;
        if (ahead.owner == getpid() && path == ahead.path && IdentityOf(path, &now) &&
            SameIdentity(now, ahead.identity)) {
            Reading reading = ahead.reading;
            ahead.reading = Reading{};
            return FinishReading(&reading);
        }
        DropModelReadAhead();
    }
    Reading reading;
    if (const int error = StartReading(path, &reading)) {
        read.outcome = ModelRead::kNotStarted;
        read.reason = std::strerror(error);
        return read;
    }
    return FinishReading(&reading);
}
