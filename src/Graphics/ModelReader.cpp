// ModelReader.cpp -- the reader process, the reading processes it forks, and this process's end
// of the channel to them.
//
// The reader process is forked while the game is small and waits for requests on a socket. It
// keeps one reading process forked ahead, which gets its heap ready, then reads one file under
// an address-space limit; the reader watches that process's resident memory and time and kills
// it past either. The reading process sends the verdict and the mesh through a pipe the
// requester made; the reader then answers whether the reading process ended on its own.
#include "ModelReader.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "App/Sanitizer.h"

namespace {

using Clock = std::chrono::steady_clock;

// CalcTangentSpace | JoinIdenticalVertices | Triangulate | SortByPType, after ValidateDataStructure,
// which turns a scene whose faces or references point past its arrays into a failed read before
// any of the four steps trusts them.
constexpr unsigned kImportFlags = 0x800B | 0x400;

// 16-bit indices reach vertices 0..65535.
constexpr unsigned kMaxVertices = 65536;

// What a read may take beyond what the process held when it began, and how long it may run.
constexpr std::uint64_t kReadMemory = std::uint64_t(512) << 20;
constexpr std::chrono::seconds kReadTime(10);
// How much longer than a read this process waits for the reader's answer before it gives the
// reader up.
constexpr std::chrono::seconds kAnswerGrace(2);

// No file can be opened under a longer path.
constexpr std::size_t kMaxPath = 65536;

// The heap a reading process gets ready for its read (see PrepareHeap), more than a read of the
// ground model takes.
constexpr std::size_t kReadyHeap = std::size_t(24) << 20;
// How much of it is touched between looks for the request.
constexpr std::size_t kTouchStep = std::size_t(2) << 20;

// The pipe a mesh comes through.
constexpr int kPipeSize = 1 << 20;

const char* const kReasons[] = {"has no mesh",    "has no vertices",
                                "has no normals", "has no faces",
                                "has more than 65536 vertices",
                                "has faces that are not triangles",
                                "has an index past its vertices"};

// Why the first mesh of a read scene cannot be drawn as a triangle list (an index into
// kReasons), or -1 when it can.
int UndrawableReason(const aiScene* scene) {
    if (scene->mNumMeshes == 0 || !scene->mMeshes || !scene->mMeshes[0]) return 0;
    const aiMesh* mesh = scene->mMeshes[0];
    if (mesh->mNumVertices == 0 || !mesh->mVertices) return 1;
    if (!mesh->mNormals) return 2;
    if (mesh->mNumFaces == 0 || !mesh->mFaces) return 3;
    if (mesh->mNumVertices > kMaxVertices) return 4;
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices != 3 || !face.mIndices) return 5;
        for (unsigned j = 0; j < 3; ++j) {
            if (face.mIndices[j] >= mesh->mNumVertices) return 6;
        }
    }
    return -1;
}

// What the reading process sends ahead of the mesh: the verdict and the mesh's size.
enum class Verdict : std::uint32_t { kUnread, kUndrawable, kDrawable };
struct ReadHeader {
    Verdict verdict;
    std::int32_t reason;
    std::uint32_t vertexCount;
    std::uint32_t faceCount;
};

bool WriteAll(int fd, const void* data, std::size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

// A process's total (field 0) or resident (field 1) memory in bytes, from /proc/<pid>/statm.
std::uint64_t MemoryBytes(pid_t pid, int field) {
    unsigned long sizes[2] = {0, 0};
    char file[48];
    std::snprintf(file, sizeof file, "/proc/%d/statm", int(pid));
    if (FILE* statm = std::fopen(file, "r")) {
        if (std::fscanf(statm, "%lu %lu", &sizes[0], &sizes[1]) != 2) sizes[0] = sizes[1] = 0;
        std::fclose(statm);
    }
    return std::uint64_t(sizes[field]) * std::uint64_t(sysconf(_SC_PAGESIZE));
}

// The first touch of each fresh page is a fault, which is dear on a virtual machine, and in a
// new process the importer's allocations are fresh pages: some five thousand faults, most of
// the time of a read of the ground model. A reading process touches its heap while it waits for
// its request, stopping once the request is there, and keeps it (no trimming, large blocks from
// the heap too), so the read reuses pages that are present.
void PrepareHeap(int requests) {
    if (kAddressSanitizer) return;
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    char* block = static_cast<char*>(std::malloc(kReadyHeap));
    if (!block) return;
    for (std::size_t done = 0; done < kReadyHeap; done += kTouchStep) {
        std::memset(block + done, 0, std::min(kTouchStep, kReadyHeap - done));
        pollfd request = {requests, POLLIN, 0};
        if (poll(&request, 1, 0) != 0) break;
    }
    // The block is written for its pages, not its contents: the writes must stay.
    asm volatile("" : : "r"(block) : "memory");
    std::free(block);
}

// The read itself: reads the file through the reader's importer from the requester's working
// directory and sends the verdict, then the vertices and indices of a drawable first mesh.
[[noreturn]] void ReadInChild(Assimp::Importer* importer, const char* path, int out, int directory) {
    if (fchdir(directory) != 0) _exit(1);
    close(directory);
    ReadHeader header = {Verdict::kUnread, -1, 0, 0};
    try {
        const aiScene* scene = importer->ReadFile(path, kImportFlags);
        if (!scene) _exit(WriteAll(out, &header, sizeof header) ? 0 : 1);
        header.reason = UndrawableReason(scene);
        if (header.reason >= 0) {
            header.verdict = Verdict::kUndrawable;
            _exit(WriteAll(out, &header, sizeof header) ? 0 : 1);
        }
        const aiMesh* mesh = scene->mMeshes[0];
        header = ReadHeader{Verdict::kDrawable, -1, mesh->mNumVertices, mesh->mNumFaces};
        if (!WriteAll(out, &header, sizeof header)) _exit(1);
        MeshVertex* vertices = new MeshVertex[mesh->mNumVertices];
        for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
            const aiVector3D& p = mesh->mVertices[i];
            const aiVector3D& n = mesh->mNormals[i];
            vertices[i] = MeshVertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, Color{1.0f, 1.0f, 1.0f, 1.0f}};
        }
        unsigned short* indices = new unsigned short[std::size_t(mesh->mNumFaces) * 3];
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            for (unsigned j = 0; j < 3; ++j) {
                indices[f * 3 + j] = static_cast<unsigned short>(mesh->mFaces[f].mIndices[j]);
            }
        }
        const bool sent = WriteAll(out, vertices, sizeof(MeshVertex) * mesh->mNumVertices) &&
                          WriteAll(out, indices, sizeof(unsigned short) * 3 * std::size_t(mesh->mNumFaces));
        _exit(sent ? 0 : 1);
    } catch (...) {
        // Whatever the importer throws, also out of memory: the file counts as unread.
        const ReadHeader unread = {Verdict::kUnread, -1, 0, 0};
        _exit(WriteAll(out, &unread, sizeof unread) ? 0 : 1);
    }
}

// Receives one request: a path, the write end of the requester's pipe and its working
// directory. The message's length, 0 when the requester has gone.
ssize_t ReceiveRequest(int control, char* path, int fds[2]) {
    iovec data = {path, kMaxPath};
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))];
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    const ssize_t n = recvmsg(control, &message, MSG_CMSG_CLOEXEC);
    fds[0] = fds[1] = -1;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
        const std::size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < count; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
            if (i < 2 && fds[i] < 0) {
                fds[i] = fd;
            } else {
                close(fd);
            }
        }
    }
    if (n > 0) path[std::min<std::size_t>(std::size_t(n), kMaxPath - 1)] = '\0';
    return n;
}

// Sends a request: the path, the write end of the requester's pipe and its working directory.
bool SendRequest(int socket, const char* path, std::size_t length, int out, int directory) {
    iovec data = {const_cast<char*>(path), length};
    alignas(cmsghdr) char space[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = space;
    message.msg_controllen = sizeof space;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {out, directory};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    for (;;) {
        if (sendmsg(socket, &message, MSG_NOSIGNAL) >= 0) return true;
        if (errno != EINTR) return false;
    }
}

// A reading process forked ahead of its request: the socket its one request comes through, and
// the read end of a pipe whose write end only it holds, so the pipe's hang-up is the process's end.
struct ReadingProcess {
    pid_t pid = -1;
    int requests = -1;
    int life = -1;
    std::uint64_t residentLimit = 0;
};

// Forks the next reading process: under its address-space limit it gets its heap ready, then
// waits for its request and reads that one file.
ReadingProcess ForkReadingProcess(Assimp::Importer* importer, int control) {
    int requests[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, requests) != 0) return {};
    int life[2];
    if (pipe2(life, O_CLOEXEC) != 0) {
        close(requests[0]);
        close(requests[1]);
        return {};
    }
    const pid_t self = getpid();
    const std::uint64_t mapped = MemoryBytes(self, 0);
    const std::uint64_t residentLimit = MemoryBytes(self, 1) + kReadMemory;
    const pid_t pid = fork();
    if (pid == 0) {
        close(control);
        close(requests[0]);
        close(life[0]);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != self) _exit(1);
        // AddressSanitizer reserves more address space than any limit worth setting.
        if (!kAddressSanitizer && mapped) {
            const rlimit limit = {rlim_t(mapped + kReadMemory), rlim_t(mapped + kReadMemory)};
            setrlimit(RLIMIT_AS, &limit);
        }
        PrepareHeap(requests[1]);
        static char path[kMaxPath];
        int fds[2];
        if (ReceiveRequest(requests[1], path, fds) <= 0 || fds[0] < 0 || fds[1] < 0) _exit(1);
        close(requests[1]);
        ReadInChild(importer, path, fds[0], fds[1]);
    }
    close(requests[1]);
    close(life[1]);
    if (pid < 0) {
        close(requests[0]);
        close(life[0]);
        return {};
    }
    return ReadingProcess{pid, requests[0], life[0], residentLimit};
}

// Ends the reading process: waits for it, killing it first when killFirst is set, and lets go of
// its ends. True when it ended on its own with success.
bool EndReadingProcess(ReadingProcess* process, bool killFirst) {
    if (process->pid < 0) return false;
    if (killFirst) kill(process->pid, SIGKILL);
    int status = 0;
    while (waitpid(process->pid, &status, 0) < 0 && errno == EINTR) {
    }
    close(process->requests);
    close(process->life);
    *process = ReadingProcess{};
    return !killFirst && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits for the reading process to finish its read, killing it past its time or memory.
bool FinishRead(ReadingProcess* process) {
    const Clock::time_point deadline = Clock::now() + kReadTime;
    for (;;) {
        pollfd ended = {process->life, POLLIN, 0};
        const int polled = poll(&ended, 1, 20);
        if (polled > 0) return EndReadingProcess(process, false);
        if ((polled < 0 && errno != EINTR) || Clock::now() > deadline ||
            MemoryBytes(process->pid, 1) > process->residentLimit) {
            return EndReadingProcess(process, true);
        }
    }
}

// The reader process: one read at a time, each in the reading process forked ahead for it and
// answered with whether that process ended on its own, until the requester closes its end.
[[noreturn]] void ServeReads(int control, pid_t requester) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != requester) _exit(0);
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    // Started late, the reader would keep the requester's files open (its X connection among
    // them): only the standard streams and the socket stay.
    if (control > 3) close_range(3, unsigned(control) - 1, 0);
    close_range(unsigned(control) + 1, ~0u, 0);
    Assimp::Importer* importer = new Assimp::Importer;
    ReadingProcess next = ForkReadingProcess(importer, control);
    static char path[kMaxPath];
    for (;;) {
        int fds[2];
        const ssize_t n = ReceiveRequest(control, path, fds);
        if (n == 0 || (n < 0 && errno != EINTR)) _exit(0);
        if (n < 0) continue;
        std::uint32_t ended = 0;
        if (fds[0] >= 0 && fds[1] >= 0) {
            // A reading process that has gone while it waited is replaced once.
            bool handed = false;
            for (int attempt = 0; attempt < 2 && !handed; ++attempt) {
                if (next.pid < 0) next = ForkReadingProcess(importer, control);
                if (next.pid < 0) break;
                handed = SendRequest(next.requests, path, std::size_t(n), fds[0], fds[1]);
                if (!handed) EndReadingProcess(&next, true);
            }
            // Only the reading process may hold the pipe's write end, so the requester sees its end.
            close(fds[0]);
            close(fds[1]);
            if (handed) ended = FinishRead(&next) ? 1 : 0;
        } else {
            if (fds[0] >= 0) close(fds[0]);
            if (fds[1] >= 0) close(fds[1]);
        }
        if (send(control, &ended, sizeof ended, MSG_NOSIGNAL) < 0 && errno != EINTR) _exit(0);
        if (next.pid < 0) next = ForkReadingProcess(importer, control);
    }
}

// This process's reader: its pid, the socket to it, and the process that started it (a forked
// copy of this process finds the reader of the process it was forked from and starts its own).
struct Reader {
    pid_t pid = 0;
    int control = -1;
    pid_t owner = 0;
    // A read whose mesh came whole is not waited for: its answer is taken before the next request.
    bool answerPending = false;
};
Reader reader;

bool StartReader() {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
    std::fflush(nullptr);
    const pid_t self = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pair[0]);
        ServeReads(pair[1], self);
    }
    close(pair[1]);
    if (pid < 0) {
        close(pair[0]);
        return false;
    }
    reader = Reader{pid, pair[0], self, false};
    return true;
}

// Lets go of the reader: this process's own is killed; a forked copy's socket is only closed.
void DropReader() {
    if (reader.control >= 0) close(reader.control);
    if (reader.owner == getpid()) {
        kill(reader.pid, SIGKILL);
        while (waitpid(reader.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    reader = Reader{};
}

// Waits until fd is readable or the deadline passes.
bool WaitReadable(int fd, Clock::time_point deadline) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0) return false;
        pollfd ready = {fd, POLLIN, 0};
        const int polled = poll(&ready, 1, int(left) + 1);
        if (polled > 0) return true;
        if (polled < 0 && errno != EINTR) return false;
    }
}

// Reads exactly size bytes unless the pipe ends first or the deadline passes.
bool ReadAll(int fd, void* data, std::size_t size, Clock::time_point deadline) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (!WaitReadable(fd, deadline)) return false;
        const ssize_t n = read(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= std::size_t(n);
    }
    return true;
}

enum class Answer { kEnded, kFailed, kGone, kLate };

Answer ReceiveAnswer(Clock::time_point deadline) {
    if (!WaitReadable(reader.control, deadline)) return Answer::kLate;
    std::uint32_t ended = 0;
    ssize_t n;
    while ((n = recv(reader.control, &ended, sizeof ended, 0)) < 0 && errno == EINTR) {
    }
    if (n != ssize_t(sizeof ended)) return Answer::kGone;
    return ended ? Answer::kEnded : Answer::kFailed;
}

// Takes the answer to the last read whose mesh came whole. False when the reader has gone.
bool TakePendingAnswer() {
    if (!reader.answerPending) return true;
    reader.answerPending = false;
    const Answer answer = ReceiveAnswer(Clock::now() + kReadTime + kAnswerGrace);
    if (answer == Answer::kGone || answer == Answer::kLate) {
        DropReader();
        return false;
    }
    return true;
}

enum class Sent { kSent, kNotSent, kGone };

// Asks the running reader to read path; *pipe is then the end the mesh comes through.
Sent SendRead(const std::string& path, int* pipe) {
    if (!TakePendingAnswer()) return Sent::kGone;
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0) return Sent::kNotSent;
    // Room for the whole ground model, so that its reading process need not wait for this one
    // to read (where the system allows that much).
    fcntl(channel[1], F_SETPIPE_SZ, kPipeSize);
    const int directory = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    const bool sent =
        directory >= 0 && SendRequest(reader.control, path.c_str(), path.size() + 1, channel[1], directory);
    close(channel[1]);
    if (directory >= 0) close(directory);
    if (!sent) {
        close(channel[0]);
        if (directory < 0) return Sent::kNotSent;
        DropReader();
        return Sent::kGone;
    }
    *pipe = channel[0];
    return Sent::kSent;
}

// Receives a read's verdict and mesh from pipe, and closes it. False when the reader had gone
// before it answered.
bool ReceiveRead(int pipe, ModelRead* read) {
    const Clock::time_point deadline = Clock::now() + kReadTime + kAnswerGrace;
    ReadHeader header = {};
    bool complete = ReadAll(pipe, &header, sizeof header, deadline);
    MeshVertex* vertices = nullptr;
    unsigned short* indices = nullptr;
    if (complete && header.verdict == Verdict::kDrawable) {
        complete = header.vertexCount > 0 && header.vertexCount <= kMaxVertices && header.faceCount > 0 &&
                   header.faceCount <= (1u << 28);
        if (complete) {
            vertices = new (std::nothrow) MeshVertex[header.vertexCount];
            indices = new (std::nothrow) unsigned short[std::size_t(header.faceCount) * 3];
            complete = vertices && indices &&
                       ReadAll(pipe, vertices, sizeof(MeshVertex) * header.vertexCount, deadline) &&
                       ReadAll(pipe, indices, sizeof(unsigned short) * 3 * std::size_t(header.faceCount), deadline);
        }
    }
    close(pipe);
    // Whole, the mesh was sent in full before the reading process could end: it ends on its own.
    const Answer answer = complete ? Answer::kEnded : ReceiveAnswer(deadline);
    reader.answerPending = complete;
    if (answer == Answer::kGone || answer == Answer::kLate) DropReader();
    if (answer == Answer::kGone) {
        delete[] vertices;
        delete[] indices;
        return false;
    }
    *read = ModelRead{};
    if (!complete || answer != Answer::kEnded) {
        delete[] vertices;
        delete[] indices;
        read->outcome = ModelRead::kStopped;
        return true;
    }
    if (header.verdict == Verdict::kUndrawable) {
        read->outcome = ModelRead::kUndrawable;
        if (header.reason >= 0 && header.reason < std::int32_t(sizeof kReasons / sizeof kReasons[0])) {
            read->reason = kReasons[header.reason];
        }
    } else if (header.verdict == Verdict::kDrawable) {
        *read = ModelRead{ModelRead::kDrawable, nullptr, vertices, indices, header.vertexCount, header.faceCount};
    }
    return true;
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

// The read started ahead: its path, the file as it was when the read began,
// and the pipe its mesh comes through (none: no read ahead).
struct Ahead {
    std::string path;
    Identity identity;
    int pipe = -1;
};
Ahead ahead;

// Lets go of the read ahead without its result; the reader's answer to it is taken before the
// next request.
void DropAhead() {
    if (ahead.pipe < 0) return;
    close(ahead.pipe);
    ahead.pipe = -1;
    if (reader.owner == getpid()) reader.answerPending = true;
}

}  // namespace

void StartModelReader() {
    if (reader.control < 0) StartReader();
}

void StopModelReader() {
    DropAhead();
    if (reader.control < 0) return;
    close(reader.control);
    if (reader.owner == getpid()) {
        while (waitpid(reader.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    reader = Reader{};
}

void ReadModelAhead(const std::string& path) {
    if (reader.control < 0 || reader.owner != getpid() || ahead.pipe >= 0 || path.size() >= kMaxPath) return;
    Identity identity;
    if (!IdentityOf(path, &identity)) return;
    int pipe = -1;
    if (SendRead(path, &pipe) != Sent::kSent) return;
    ahead.path = path;
    ahead.identity = identity;
    ahead.pipe = pipe;
}

ModelRead ReadModel(const std::string& path) {
    ModelRead read;
    // No file opens under a longer path, so the importer would not read it either.
    if (path.size() >= kMaxPath) return read;
    if (reader.control >= 0 && reader.owner != getpid()) {
        // The pipe of a read ahead is the other process's.
        if (ahead.pipe >= 0) close(ahead.pipe);
        ahead.pipe = -1;
        DropReader();
    }
    if (ahead.pipe >= 0) {
        Identity now;
        const bool same = path == ahead.path && IdentityOf(path, &now) && SameIdentity(now, ahead.identity);
        if (!same) {
            DropAhead();
        } else {
            const int pipe = ahead.pipe;
            ahead.pipe = -1;
            // A read ahead that was stopped (it may have outwaited its time) is read again.
            if (ReceiveRead(pipe, &read) && read.outcome != ModelRead::kStopped) return read;
        }
    }
    read = ModelRead{};
    // A reader that has gone without answering is replaced and asked once more.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (reader.control < 0 && !StartReader()) return read;
        int pipe = -1;
        const Sent sent = SendRead(path, &pipe);
        if (sent == Sent::kNotSent) return read;
        if (sent == Sent::kSent && ReceiveRead(pipe, &read)) return read;
    }
    read.outcome = ModelRead::kStopped;
    return read;
}
