// ModelReader.cpp -- starting the reading program for a file, watching it and checking its answer.
//
// Each read is a fresh process: the reading program is executed (posix_spawn: nothing of this
// process, its threads among them, runs in the child) in a process group of its own, limits its
// own address space, reads one file and writes its answer to a pipe. This process waits on the
// answer and on the process's end together, up to the read's deadline, takes no more of the
// answer than the bounds allow, and ends the whole group and reaps the process whatever it did.
#include "ModelReader.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "App/Sanitizer.h"
#include "DataFile.h"
#include "ModelAnswer.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// How long a read may run.
constexpr std::chrono::milliseconds kDefaultReadTime(10000);
std::chrono::milliseconds gReadTime = kDefaultReadTime;

// Room in the pipe for the whole ground model, so that its reading process need not wait for
// this one to read (where the system allows that much).
constexpr int kPipeSize = 1 << 20;

// No file can be opened under a longer path.
constexpr std::size_t kMaxPath = 65536;
// Past every errno the system has.
constexpr std::int32_t kMaxErrno = 4096;

std::string gProgram;

// game-model-reader in the folder of this process's executable.
std::string DefaultProgram() {
    char exe[kMaxPath];
    const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (length <= 0) return std::string();
    std::string path(exe, std::size_t(length));
    const std::size_t slash = path.rfind('/');
    if (path[0] != '/' || slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1) + "game-model-reader";
}

const std::string& Program() {
    static const std::string found = DefaultProgram();
    return gProgram.empty() ? found : gProgram;
}

// Under AddressSanitizer the reading program sets no address-space limit (the sanitizer
// reserves more than any limit worth setting), so there, and only there, this process watches
// its resident memory instead, looking every kWatchMilliseconds.
constexpr bool kWatchMemory = kAddressSanitizer;
constexpr int kWatchMilliseconds = 20;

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

// A running read: the reading process (the leader of its own group), a descriptor that becomes
// readable when it ends, the read end of the pipe it answers through (not blocking), and when its
// time is up.
struct Reading {
    pid_t pid = -1;
    int pidfd = -1;
    int answer = -1;
    Clock::time_point deadline;
    const char* stopped = nullptr;  // why it was stopped, once it was
    bool ended = false;             // the process has ended: all it wrote is in the pipe
};

// Kills the reading process's group, whatever it left running, and reaps the process, which
// SIGKILL ends promptly.
void EndGroup(pid_t pid, int* status) {
    kill(-pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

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
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
    pid_t pid = -1;
    int error = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(channel[1]);
    const int pidfd = error == 0 ? int(syscall(SYS_pidfd_open, pid, 0)) : -1;
    if (error == 0 && pidfd < 0) {
        // Without a descriptor for its end the process could not be waited on in bounds.
        error = errno;
        EndGroup(pid, nullptr);
    }
    if (error != 0) {
        close(channel[0]);
        return error;
    }
    *reading = Reading{pid, pidfd, channel[0], Clock::now() + gReadTime, nullptr, false};
    return 0;
}

// Ends the reading process's group and reaps the process. Why it failed, or null when it
// exited on its own with success.
const char* EndReading(Reading* reading) {
    int status = 0;
    EndGroup(reading->pid, &status);
    close(reading->answer);
    close(reading->pidfd);
    const char* stopped = reading->stopped;
    *reading = Reading{};
    if (stopped) return stopped;
    if (WIFSIGNALED(status)) return "crashed";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "failed";
    return nullptr;
}

// Waits until the process has ended or, when answer is set, the answer has bytes to read:
// false once the reading is stopped, past its time or its memory. What is ready is looked at
// before the time, so that an answer already waiting is taken whatever the time.
bool Wait(Reading* reading, bool answer) {
    for (;;) {
        pollfd ready[2] = {{reading->pidfd, POLLIN, 0}, {reading->answer, POLLIN, 0}};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(reading->deadline - Clock::now());
        int timeout = int(std::max<std::chrono::milliseconds::rep>(0, left.count()));
        if (kWatchMemory) timeout = std::min(timeout, kWatchMilliseconds);
        // A poll that fails is a look that found nothing: the deadline still ends the wait.
        const int polled = poll(ready, answer ? 2 : 1, timeout);
        // Once the process has ended, all it wrote is in the pipe.
        if (polled > 0 && (ready[0].revents & POLLIN)) reading->ended = true;
        if (reading->ended || (polled > 0 && ready[1].revents != 0)) return true;
        if (Clock::now() >= reading->deadline) {
            reading->stopped = "ran past its time";
            return false;
        }
        if (kWatchMemory && ResidentBytes(reading->pid) > kModelReadMemory) {
            reading->stopped = "took more than its memory";
            return false;
        }
    }
}

enum class Received { kAll, kEnded, kStopped };

// Reads exactly size bytes of the answer, unless it ends first or the reading is stopped. The
// answer ends where the pipe closes, or where the process has ended and the pipe is empty
// (whatever else still holds the pipe open).
Received Receive(Reading* reading, void* data, std::size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(reading->answer, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) {
            if (reading->ended) return Received::kEnded;
            if (!Wait(reading, true)) return Received::kStopped;
            continue;
        }
        if (n <= 0) return Received::kEnded;
        p += n;
        size -= std::size_t(n);
    }
    return Received::kAll;
}

// Whether the answer ends here: no byte more.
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
        case ModelVerdict::kRefused:
            return header.reason != 0 && header.reason >= kLowestDataFileRefusal && header.reason < kMaxErrno &&
                   header.vertexCount == 0 && header.faceCount == 0;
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
    if (!reading->stopped && !reading->ended) Wait(reading, false);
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
    } else if (header.verdict == ModelVerdict::kRefused) {
        read.outcome = ModelRead::kRefused;
        read.reason = DataFileRefusal(header.reason);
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

// The read started ahead: its path, the file as it was when the read began, and the reading
// (none: pid < 0).
struct Ahead {
    std::string path;
    Identity identity;
    Reading reading;
};
Ahead ahead;

// Why the file at path is no model file to hand a reading process (DataFile.h), or 0.
int Refusal(const std::string& path) {
    int fd = -1;
    std::size_t size = 0;
    const int why = OpenDataFile(path, DataKind::kModel, true, &fd, &size);
    if (why == 0) close(fd);
    return why;
}

}  // namespace

void SetModelReadingProgram(const std::string& program) { gProgram = program; }

void SetModelReadTime(std::chrono::milliseconds time) {
    gReadTime = time.count() > 0 ? time : kDefaultReadTime;
}

void ReadModelAhead(const std::string& path) {
    if (ahead.reading.pid >= 0 || path.size() >= kMaxPath || Refusal(path) != 0) return;
    Identity identity;
    if (!IdentityOf(path, &identity)) return;
    Reading reading;
    if (StartReading(path, &reading) != 0) return;
    ahead.path = path;
    ahead.identity = identity;
    ahead.reading = reading;
}

void DropModelReadAhead() {
    if (ahead.reading.pid < 0) return;
    ahead.reading.stopped = "dropped";
    EndReading(&ahead.reading);
}

ModelRead ReadModel(const std::string& path) {
    ModelRead read;
    if (ahead.reading.pid >= 0) {
        Identity now;
        if (path == ahead.path && IdentityOf(path, &now) && SameIdentity(now, ahead.identity)) {
            Reading reading = ahead.reading;
            ahead.reading = Reading{};
            return FinishReading(&reading);
        }
        DropModelReadAhead();
    }
    // No file opens under a longer path.
    if (const int why = path.size() >= kMaxPath ? ENAMETOOLONG : Refusal(path)) {
        read.outcome = ModelRead::kRefused;
        read.reason = DataFileRefusal(why);
        return read;
    }
    Reading reading;
    if (const int error = StartReading(path, &reading)) {
        read.outcome = ModelRead::kNotStarted;
        read.reason = std::strerror(error);
        return read;
    }
    return FinishReading(&reading);
}
