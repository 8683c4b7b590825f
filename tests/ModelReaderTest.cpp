// ModelReaderTest.cpp -- reading processes: their answers checked against the bounds, their
// limits, their reaping, and the read ahead that only the same unchanged file may use.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <assimp/Importer.hpp>

#include "Graphics/Asset.h"
#include "Graphics/ModelAnswer.h"
#include "Graphics/ModelReader.h"
#include "BoundedChild.h"
#include "DataFile.h"

namespace {

const char kTriangleObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n";
const char kSquareObj[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n";

const std::string kReadingProgram = GAME_BINARY_DIR "/game-model-reader";

// Children of this process that have not been reaped, zombies among them.
std::vector<pid_t> Children() {
    std::vector<pid_t> children;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* task = readdir(tasks)) {
            if (task->d_name[0] == '.') continue;
            std::ifstream list(std::string("/proc/self/task/") + task->d_name + "/children");
            for (pid_t child; list >> child;) children.push_back(child);
        }
        closedir(tasks);
    }
    return children;
}

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ModelReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/model-reader-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = Write("triangle.obj", kTriangleObj);
        ASSERT_TRUE(Children().empty());
    }
    void TearDown() override {
        DropModelReadAhead();
        SetModelReadingProgram("");
        SetModelReadTime(std::chrono::milliseconds(0));
        EXPECT_TRUE(Children().empty()) << "a reading process was left unreaped";
        for (const std::string& file : files) std::remove(file.c_str());
        rmdir(dir.c_str());
    }

    std::string Write(const std::string& name, const std::string& content) {
        const std::string file = dir + "/" + name;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        files.push_back(file);
        return file;
    }

    // A stand-in reading program: a shell script with this body, run as `script PATH`.
    void UseStandIn(const std::string& body) {
        const std::string script = Write("stand-in.sh", "#!/bin/sh\n" + body + "\n");
        ASSERT_EQ(chmod(script.c_str(), 0700), 0);
        SetModelReadingProgram(script);
    }

    // The real reading program, each start of it noted as a line in the log.
    std::string UseCountedReadingProgram() {
        const std::string log = dir + "/starts.log";
        files.push_back(log);
        UseStandIn("echo started >> '" + log + "'\nexec '" + kReadingProgram + "' \"$@\"");
        return log;
    }

    static unsigned VerticesRead(const std::string& file) {
        const ModelRead read = ReadModel(file);
        const unsigned count = read.outcome == ModelRead::kDrawable ? read.vertexCount : 0;
        delete[] read.vertices;
        delete[] read.indices;
        return count;
    }

    std::string dir, path;
    std::vector<std::string> files;
};

std::string Bytes(const void* data, std::size_t size) { return std::string(static_cast<const char*>(data), size); }

std::string Header(ModelVerdict verdict, std::int32_t reason, std::uint32_t vertices, std::uint32_t faces) {
    const ModelAnswerHeader header = {verdict, reason, vertices, faces};
    return Bytes(&header, sizeof header);
}

// A drawable answer of vertices vertices and faces triangles, every index index.
std::string DrawableAnswer(std::uint32_t vertices, std::uint32_t faces, std::uint16_t index = 0) {
    std::string answer = Header(ModelVerdict::kDrawable, -1, vertices, faces);
    const MeshVertex vertex = {{0, 0, 0}, {0, 0, 1}, {1, 1, 1, 1}};
    for (std::uint32_t i = 0; i < vertices; ++i) answer += Bytes(&vertex, sizeof vertex);
    answer += std::string(std::size_t(faces) * 3 * sizeof index, '\0');
    for (std::size_t i = answer.size() - std::size_t(faces) * 3 * sizeof index; i < answer.size(); i += 2) {
        std::memcpy(&answer[i], &index, sizeof index);
    }
    return answer;
}

// Each answer the reading process may send is checked: those that break a bound, come short
// or long, or come from a process that then fails are refused, and every process is reaped.
TEST_F(ModelReaderTest, EachBadAnswerIsRefusedAndItsProcessReaped) {
    struct Case {
        const char* name;
        std::string answer;
        const char* after;  // what the stand-in does once it has sent the answer
        ModelRead::Outcome outcome;
        const char* reason;
    };
    const std::string good = DrawableAnswer(3, 1, 2);
    const Case cases[] = {
        {"a whole triangle", good, "", ModelRead::kDrawable, nullptr},
        {"an undrawable mesh", Header(ModelVerdict::kUndrawable, 2, 0, 0), "", ModelRead::kUndrawable,
         "has no normals"},
        {"an unread file", Header(ModelVerdict::kUnread, -1, 0, 0), "", ModelRead::kUnread, nullptr},
        {"a file refused as no regular file", Header(ModelVerdict::kRefused, kNotRegularFile, 0, 0), "",
         ModelRead::kRefused, "not a regular file"},
        {"a file refused as too large", Header(ModelVerdict::kRefused, kPastItsBound, 0, 0), "", ModelRead::kRefused,
         "larger than such a file may be"},
        {"a file that cannot be opened", Header(ModelVerdict::kRefused, EACCES, 0, 0), "", ModelRead::kRefused,
         std::strerror(EACCES)},
        {"a refusal without a reason", Header(ModelVerdict::kRefused, 0, 0, 0), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"a refusal past the codes", Header(ModelVerdict::kRefused, kLowestDataFileRefusal - 1, 0, 0), "",
         ModelRead::kStopped, "sent a malformed answer"},
        {"a refusal past every errno", Header(ModelVerdict::kRefused, 4096, 0, 0), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"a refusal with vertices", Header(ModelVerdict::kRefused, kNotRegularFile, 3, 0), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"nothing", "", "", ModelRead::kStopped, "sent a short answer"},
        {"half a header", good.substr(0, 8), "", ModelRead::kStopped, "sent a short answer"},
        {"vertices cut short", good.substr(0, good.size() - 6 - 20), "", ModelRead::kStopped,
         "sent a short answer"},
        {"indices cut short", good.substr(0, good.size() - 1), "", ModelRead::kStopped, "sent a short answer"},
        {"a byte past the answer", good + "x", "", ModelRead::kStopped, "sent more than its answer"},
        {"an index past the vertices", DrawableAnswer(3, 1, 3), "", ModelRead::kStopped,
         "sent an index past its vertices"},
        {"more vertices than 16 bits reach", DrawableAnswer(65537, 1), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"more faces than the bound", DrawableAnswer(3, kMaxModelFaces + 1), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"no faces", DrawableAnswer(3, 0), "", ModelRead::kStopped, "sent a malformed answer"},
        {"no vertices", DrawableAnswer(0, 1), "", ModelRead::kStopped, "sent a malformed answer"},
        {"a drawable mesh with a reason", Header(ModelVerdict::kDrawable, 0, 3, 1) + good.substr(16), "",
         ModelRead::kStopped, "sent a malformed answer"},
        {"an unknown verdict", Header(ModelVerdict(4), -1, 0, 0), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"a reason past the list", Header(ModelVerdict::kUndrawable, kUndrawableReasonCount, 0, 0), "",
         ModelRead::kStopped, "sent a malformed answer"},
        {"an undrawable mesh without a reason", Header(ModelVerdict::kUndrawable, -1, 0, 0), "",
         ModelRead::kStopped, "sent a malformed answer"},
        {"an undrawable mesh with counts", Header(ModelVerdict::kUndrawable, 2, 3, 0), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"an unread file with a reason", Header(ModelVerdict::kUnread, 1, 0, 0), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"an unread file with vertices", Header(ModelVerdict::kUnread, -1, 3, 0), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"an unread file with faces", Header(ModelVerdict::kUnread, -1, 0, 1), "", ModelRead::kStopped,
         "sent a malformed answer"},
        {"a whole answer, then a failure", good, "exit 1", ModelRead::kStopped, "failed"},
        {"a whole answer, then a crash", good, "kill -SEGV $$", ModelRead::kStopped, "crashed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string answer = Write("answer.bin", c.answer);
        UseStandIn(std::string("cat \"$1\" >&3\n") + c.after);
        const ModelRead read = ReadModel(answer);
        EXPECT_EQ(read.outcome, c.outcome);
        if (c.reason) {
            ASSERT_NE(read.reason, nullptr);
            EXPECT_STREQ(read.reason, c.reason);
        }
        EXPECT_EQ(read.vertices != nullptr, c.outcome == ModelRead::kDrawable);
        if (read.outcome == ModelRead::kDrawable) {
            EXPECT_EQ(read.vertexCount, 3u);
            EXPECT_EQ(read.faceCount, 1u);
            EXPECT_EQ(read.indices[0] + read.indices[1] + read.indices[2], 6);
        }
        delete[] read.vertices;
        delete[] read.indices;
        EXPECT_TRUE(Children().empty());
    }
    // Answers at the bounds are taken.
    for (const auto& counts : {std::make_pair(kMaxModelVertices, 1u), std::make_pair(3u, kMaxModelFaces)}) {
        SCOPED_TRACE(std::to_string(counts.first) + " vertices, " + std::to_string(counts.second) + " faces");
        UseStandIn("cat \"$1\" >&3");
        const ModelRead read = ReadModel(Write("answer.bin", DrawableAnswer(counts.first, counts.second)));
        EXPECT_EQ(read.outcome, ModelRead::kDrawable);
        EXPECT_EQ(read.faceCount, counts.second);
        delete[] read.vertices;
        delete[] read.indices;
    }
}

// A reading process that holds its answer back is stopped at the time bound, not waited on for
// ever, whether it sent nothing or part of its answer; a process that floods memory fails at its
// address-space limit long before that.
TEST_F(ModelReaderTest, AReadingProcessIsStoppedAtItsTimeAndItsMemory) {
    struct Case {
        const char* name;
        std::string body;
        const char* reason;
        double minSeconds, maxSeconds;
    };
    const std::string half = dir + "/half.bin";
    const std::string whole = Write("whole.bin", DrawableAnswer(3, 1));
    Write("half.bin", DrawableAnswer(3, 1).substr(0, 20));
    const Case cases[] = {
        {"part of an answer, then silence", "cat '" + half + "' >&3\nexec sleep 60", "ran past its time", 9.5, 14},
        {"a whole answer, then no end", "cat '" + whole + "' >&3\nexec 3>&-\nexec sleep 60", "ran past its time",
         9.5, 14},
        // As the reading program does, the stand-in limits its own address space: the flood
        // fails within it at once.
        {"a flood of memory",
         "ulimit -v " + std::to_string(kModelReadMemory >> 10) +
             "\nexec /usr/bin/python3 -c \"import time; b = b'x' * (" +
             std::to_string((kModelReadMemory >> 20) + 64) + " << 20); time.sleep(60)\"",
         "failed", 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseStandIn(c.body);
        const auto start = std::chrono::steady_clock::now();
        const ModelRead read = ReadModel(path);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(read.outcome, ModelRead::kStopped);
        ASSERT_NE(read.reason, nullptr);
        EXPECT_STREQ(read.reason, c.reason);
        EXPECT_GE(seconds, c.minSeconds);
        EXPECT_LT(seconds, c.maxSeconds);
        EXPECT_TRUE(Children().empty());
    }
}

// The reading program limits its own address space to what it maps at its start and a read's
// memory more, before it reads: seen while it waits to write an answer larger than its pipe.
TEST_F(ModelReaderTest, TheReadingProgramLimitsItsAddressSpaceBeforeItReads) {
    std::string obj;
    for (int i = 0; i < 2000; ++i) {
        for (int k = 0; k < 3; ++k) obj += "v " + std::to_string(i) + " " + std::to_string(k) + " 0\n";
    }
    obj += "vn 0 0 1\n";
    for (int i = 0; i < 2000; ++i) {
        obj += "f " + std::to_string(3 * i + 1) + "//1 " + std::to_string(3 * i + 2) + "//1 " +
               std::to_string(3 * i + 3) + "//1\n";
    }
    const std::string model = Write("many.obj", obj);
    int channel[2];
    ASSERT_EQ(pipe(channel), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(channel[1], kModelAnswerFd);
        execl(kReadingProgram.c_str(), kReadingProgram.c_str(), model.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    close(channel[1]);
    // The first bytes of the answer come once the file is read; the rest waits for room.
    pollfd answer = {channel[0], POLLIN, 0};
    EXPECT_EQ(poll(&answer, 1, 15000), 1);
    std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
    std::string line, limit;
    while (std::getline(limits, line)) {
        if (line.rfind("Max address space", 0) == 0) std::istringstream(line.substr(26)) >> limit;
    }
    unsigned long pages = 0;
    std::ifstream("/proc/" + std::to_string(pid) + "/statm") >> pages;
    kill(pid, SIGKILL);
    close(channel[0]);
    waitpid(pid, nullptr, 0);
    if (!kResidentMemoryIsMeaningful) GTEST_SKIP() << "the sanitizers reserve more than any limit";
    ASSERT_NE(limit, "unlimited");
    const double beyond = double(std::stoull(limit)) - double(pages) * double(sysconf(_SC_PAGESIZE));
    EXPECT_NEAR(beyond, double(kModelReadMemory), double(64 << 20));
}

// Without a reading process there is no mesh, and one line names the file and why.
TEST_F(ModelReaderTest, AReadingProcessThatCannotStartIsReported) {
    SetModelReadingProgram(dir + "/no-such-program");
    Assimp::Importer importer;
    gImporter = &importer;
    testing::internal::CaptureStderr();
    Asset asset(path.c_str());
    const std::string err = testing::internal::GetCapturedStderr();
    gImporter = nullptr;
    EXPECT_EQ(asset.mesh, nullptr);
    EXPECT_EQ(err, "game: model " + path + " not read: its reading process could not start (" +
                       std::strerror(ENOENT) + ")\n");
}

// The ground model's whole answer fits the pipe: its read ahead ends without waiting for this
// process to take it.
TEST_F(ModelReaderTest, TheGroundModelsReadAheadEndsBeforeItIsTaken) {
    ReadModelAhead(GAME_SOURCE_DIR "/res/ground_normals.obj");
    const std::vector<pid_t> children = Children();
    ASSERT_EQ(children.size(), 1u);
    // Readable once the process has ended, which it does only with its whole answer sent.
    const int ended = int(syscall(SYS_pidfd_open, children[0], 0));
    ASSERT_GE(ended, 0);
    pollfd exit = {ended, POLLIN, 0};
    EXPECT_EQ(poll(&exit, 1, 15000), 1) << "the reading process waits for its answer to be taken";
    close(ended);
    const ModelRead read = ReadModel(GAME_SOURCE_DIR "/res/ground_normals.obj");
    EXPECT_EQ(read.outcome, ModelRead::kDrawable);
    delete[] read.vertices;
    delete[] read.indices;
}

// A read ahead serves the next read of the same path only while the file and the working
// directory are as they were; otherwise the file is read again.
TEST_F(ModelReaderTest, AReadAheadServesOnlyTheSameUnchangedFile) {
    const std::string other = Write("square.obj", kSquareObj);
    const std::string otherDir = dir + "/other";
    ASSERT_EQ(mkdir(otherDir.c_str(), 0700), 0);
    Write("other/triangle.obj", kSquareObj);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    const std::string log = UseCountedReadingProgram();

    enum Change { kNone, kFileRewritten, kDirectoryChanged, kOtherPath };
    struct Case {
        const char* name;
        Change change;
        unsigned vertices;
        // Reading processes that ran for the read ahead and the read; 0 where the read ahead
        // is ended, maybe before its process ran.
        std::size_t starts;
    };
    const Case cases[] = {{"unchanged", kNone, 3, 1},
                          {"file rewritten", kFileRewritten, 4, 0},
                          {"working directory changed", kDirectoryChanged, 4, 0},
                          {"another path read", kOtherPath, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::trunc) << kTriangleObj;
        std::remove(log.c_str());
        ReadModelAhead("triangle.obj");
        ASSERT_EQ(Children().size(), 1u) << "no read started ahead";
        if (c.change == kFileRewritten) std::ofstream(path, std::ios::trunc) << kSquareObj;
        if (c.change == kDirectoryChanged) {
            ASSERT_EQ(chdir(otherDir.c_str()), 0);
        }

        EXPECT_EQ(VerticesRead(c.change == kOtherPath ? "square.obj" : "triangle.obj"), c.vertices);
        const std::string starts = Slurp(log);
        if (c.starts) {
            EXPECT_EQ(std::size_t(std::count(starts.begin(), starts.end(), '\n')), c.starts);
        }
        EXPECT_TRUE(Children().empty());
        ASSERT_EQ(chdir(dir.c_str()), 0);
        EXPECT_EQ(VerticesRead(path), c.change == kFileRewritten ? 4u : 3u);
        EXPECT_EQ(VerticesRead(other), 4u);
    }
    // One read ahead at a time; one never taken is ended and reaped.
    ReadModelAhead("triangle.obj");
    ReadModelAhead("square.obj");
    ReadModelAhead(std::string(65536, 'x'));
    EXPECT_EQ(Children().size(), 1u);
    DropModelReadAhead();
    EXPECT_TRUE(Children().empty());
    ASSERT_EQ(chdir(previous), 0);
    rmdir(otherDir.c_str());
}

// The answer header the reading program sends for path, run directly with a pipe as its answer,
// and how it ended.
ModelAnswerHeader ReadingProgramAnswer(const std::string& path, int* status) {
    ModelAnswerHeader header = {ModelVerdict(99), 0, 0, 0};
    *status = -1;
    int channel[2];
    if (pipe(channel) != 0) return header;
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(channel[1], kModelAnswerFd);
        execl(kReadingProgram.c_str(), kReadingProgram.c_str(), path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(channel[1]);
    pollfd answer = {channel[0], POLLIN, 0};
    // Once its answer is sent the program ends by itself; one that sent none is stopped.
    if (poll(&answer, 1, 15000) != 1 || read(channel[0], &header, sizeof header) != ssize_t(sizeof header)) {
        header.verdict = ModelVerdict(99);
        kill(pid, SIGKILL);
    }
    waitpid(pid, status, 0);
    close(channel[0]);
    return header;
}

// A model file that is no regular file, or one past the bound of its kind, is refused with its
// reason before any reading process starts, and the reading program refuses it by itself too;
// none of them blocks or is read whole.
TEST_F(ModelReaderTest, AFileThatIsNoBoundedRegularFileIsRefusedBeforeAndByTheReadingProcess) {
    const std::string fifo = dir + "/fifo.obj", folder = dir + "/folder.obj", sparse = dir + "/sparse.obj";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t(MaxDataFileSize(DataKind::kModel)) + 1), 0);
    close(fd);
    files.insert(files.end(), {fifo, sparse, dir + "/zero.obj", dir + "/to-fifo.obj"});
    ASSERT_EQ(symlink("/dev/zero", (dir + "/zero.obj").c_str()), 0);
    ASSERT_EQ(symlink(fifo.c_str(), (dir + "/to-fifo.obj").c_str()), 0);
    const struct {
        std::string path;
        int why;
    } cases[] = {{fifo, kNotRegularFile},           {folder, kNotRegularFile},
                 {dir + "/zero.obj", kNotRegularFile}, {dir + "/to-fifo.obj", kNotRegularFile},
                 {sparse, kPastItsBound},           {dir + "/missing.obj", ENOENT}};
    const std::string log = UseCountedReadingProgram();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ReadModelAhead(c.path);
        const ModelRead read = ReadModel(c.path);
        EXPECT_EQ(read.outcome, ModelRead::kRefused);
        ASSERT_NE(read.reason, nullptr);
        EXPECT_STREQ(read.reason, DataFileRefusal(c.why));
        EXPECT_EQ(Slurp(log), "") << "a reading process started";
        int status = 0;
        const ModelAnswerHeader header = ReadingProgramAnswer(c.path, &status);
        EXPECT_EQ(header.verdict, ModelVerdict::kRefused);
        EXPECT_EQ(header.reason, c.why);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    rmdir(folder.c_str());
}

// A process the reader leaves behind, holding the answer's pipe open, neither holds the read up
// once the reader has ended nor outlives the read, whether it is taken or dropped.
TEST_F(ModelReaderTest, AProcessLeftByTheReaderNeitherDelaysTheReadNorOutlivesIt) {
    const std::string answer = Write("answer.bin", DrawableAnswer(3, 1));
    const std::string left = dir + "/left.pid";
    files.push_back(left);
    UseStandIn("sleep 60 &\necho $! > '" + left + "'\ncat '" + answer + "' >&3");
    const auto gone = [](pid_t pid) {
        for (int i = 0; i < 500; ++i) {
            const std::string stat = Slurp("/proc/" + std::to_string(pid) + "/stat");
            const std::size_t paren = stat.rfind(')');
            if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 2, 1, "Z") == 0)) return true;
            usleep(10000);
        }
        return false;
    };
    for (const bool ahead : {false, true}) {
        SCOPED_TRACE(ahead ? "read ahead and dropped" : "read");
        std::remove(left.c_str());
        const auto start = std::chrono::steady_clock::now();
        if (ahead) {
            ReadModelAhead(path);
            while (Slurp(left).empty() && std::chrono::steady_clock::now() - start < std::chrono::seconds(10)) {
                usleep(10000);
            }
            DropModelReadAhead();
        } else {
            const ModelRead read = ReadModel(path);
            EXPECT_EQ(read.outcome, ModelRead::kDrawable);
            delete[] read.vertices;
            delete[] read.indices;
        }
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 5.0);
        const pid_t pid = std::atoi(Slurp(left).c_str());
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(gone(pid)) << "the process left behind still runs";
    }
}

// An answer that is whole in the pipe is taken whatever the time: a read ahead whose process
// finished in time is not thrown away when it is taken after its deadline.
TEST_F(ModelReaderTest, AWholeAnswerWaitingInThePipeIsTakenPastTheDeadline) {
    SetModelReadTime(std::chrono::milliseconds(200));
    const auto start = std::chrono::steady_clock::now();
    ReadModelAhead(path);
    const std::vector<pid_t> children = Children();
    ASSERT_EQ(children.size(), 1u);
    const int ended = int(syscall(SYS_pidfd_open, children[0], 0));
    ASSERT_GE(ended, 0);
    pollfd exit = {ended, POLLIN, 0};
    EXPECT_EQ(poll(&exit, 1, 15000), 1);
    close(ended);
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(400)) usleep(10000);
    EXPECT_EQ(VerticesRead(path), 3u);
}


// A file rewritten in place at the same size, within the second of the write before, or with
// its modification time set back to that write's: the read ahead of the old content is not
// served.
TEST_F(ModelReaderTest, AReadAheadIsNotServedForAFileRewrittenInTheSameSecondAtTheSameSize) {
    const std::string triangle = std::string(kTriangleObj) + "#" + std::string(11, ' ') + "\n";
    ASSERT_EQ(triangle.size(), std::strlen(kSquareObj));
    const struct {
        const char* name;
        bool timeSetBack;
    } cases[] = {{"rewritten", false}, {"rewritten, its modification time set back", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Retried until the two writes fall in one second; the second waits for the clock to
        // give the file another time than the first's, the read ahead of the first ended.
        bool sameSecond = false;
        for (int attempt = 0; attempt < 20 && !sameSecond; ++attempt) {
            DropModelReadAhead();
            std::ofstream(path, std::ios::trunc) << triangle;
            struct stat before, after;
            ASSERT_EQ(stat(path.c_str(), &before), 0);
            ReadModelAhead(path);
            const std::vector<pid_t> children = Children();
            ASSERT_EQ(children.size(), 1u) << "no read started ahead";
            // The read ahead has the old content once its process has ended.
            const int ended = int(syscall(SYS_pidfd_open, children[0], 0));
            ASSERT_GE(ended, 0);
            pollfd exit = {ended, POLLIN, 0};
            EXPECT_EQ(poll(&exit, 1, 15000), 1);
            close(ended);
            do {
                std::ofstream(path, std::ios::trunc) << kSquareObj;
                ASSERT_EQ(stat(path.c_str(), &after), 0);
            } while (after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_mtim.tv_nsec == before.st_mtim.tv_nsec);
            if (c.timeSetBack) {
                const timespec times[2] = {before.st_atim, before.st_mtim};
                ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
                ASSERT_EQ(stat(path.c_str(), &after), 0);
            }
            ASSERT_EQ(after.st_ino, before.st_ino);
            ASSERT_EQ(after.st_size, before.st_size);
            sameSecond = after.st_mtim.tv_sec == before.st_mtim.tv_sec && after.st_ctim.tv_sec == before.st_ctim.tv_sec;
        }
        ASSERT_TRUE(sameSecond) << "no two writes fell in one second";
        EXPECT_EQ(VerticesRead(path), 4u);
        EXPECT_TRUE(Children().empty());
    }
}

}  // namespace
