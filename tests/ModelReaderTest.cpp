// ModelReaderTest.cpp -- the reader process: replaced when it or its waiting reading process is
// killed, and never shared with a forked copy of the process that started it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "Graphics/ModelReader.h"
#include "BoundedChild.h"

namespace {

// The processes forked by pid's main thread.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::ifstream list("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (pid_t child; list >> child;) children.push_back(child);
    return children;
}

// Whether pid runs, neither gone nor a zombie.
bool Running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    const std::size_t close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

const char kSquareObj[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1 4//1\n";

// Waits up to a second for the reader's one child to be a reading process other than done.
pid_t WaitingReadingProcess(pid_t reader, pid_t done) {
    for (int i = 0; i < 100; ++i, usleep(10000)) {
        const std::vector<pid_t> children = ChildrenOf(reader);
        if (children.size() == 1 && children[0] != done) return children[0];
    }
    return 0;
}

class ModelReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/model-reader-test-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        path = dir + "/triangle.obj";
        std::ofstream(path) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n";
    }
    void TearDown() override {
        StopModelReader();
        std::remove(path.c_str());
        rmdir(dir.c_str());
    }

    // The vertex count of the drawable mesh read from file; 0 for none.
    static unsigned VerticesRead(const std::string& file) {
        const ModelRead read = ReadModel(file);
        const unsigned count = read.outcome == ModelRead::kDrawable ? read.vertexCount : 0;
        delete[] read.vertices;
        delete[] read.indices;
        return count;
    }

    bool ReadsTheTriangle() const {
        const ModelRead read = ReadModel(path);
        const bool whole = read.outcome == ModelRead::kDrawable && read.vertexCount == 3 && read.faceCount == 1 &&
                           read.indices[0] + read.indices[1] + read.indices[2] == 3;
        delete[] read.vertices;
        delete[] read.indices;
        return whole;
    }

    std::string dir, path;
};

TEST_F(ModelReaderTest, AKilledReaderOrWaitingReadingProcessIsReplaced) {
    for (const bool killReader : {true, false}) {
        SCOPED_TRACE(killReader ? "the reader killed" : "its waiting reading process killed");
        StartModelReader();
        const std::vector<pid_t> readers = ChildrenOf(getpid());
        ASSERT_EQ(readers.size(), 1u);
        // The reading process forked at the reader's start reads the first file; the next one waits.
        const pid_t first = WaitingReadingProcess(readers[0], 0);
        ASSERT_TRUE(ReadsTheTriangle());
        const pid_t waiting = WaitingReadingProcess(readers[0], first);
        ASSERT_NE(waiting, 0);
        const pid_t victim = killReader ? readers[0] : waiting;
        kill(victim, SIGKILL);
        for (int i = 0; i < 100 && Running(victim); ++i) usleep(10000);
        ASSERT_FALSE(Running(victim));

        EXPECT_TRUE(ReadsTheTriangle());
        EXPECT_TRUE(ReadsTheTriangle());
        StopModelReader();
    }
}

TEST_F(ModelReaderTest, AForkedCopyReadsThroughAReaderOfItsOwn) {
    StartModelReader();
    ASSERT_TRUE(ReadsTheTriangle());
    const std::vector<pid_t> readers = ChildrenOf(getpid());
    ASSERT_EQ(readers.size(), 1u);

    const ChildOutcome outcome = RunBounded(
        [&] {
            if (!ReadsTheTriangle()) return 3;
            const std::vector<pid_t> own = ChildrenOf(getpid());
            if (own.size() != 1 || own[0] == readers[0]) return 4;
            StopModelReader();
            return 0;
        },
        0, 15);
    EXPECT_TRUE(outcome.Succeeded()) << outcome.Describe();

    EXPECT_TRUE(Running(readers[0]));
    EXPECT_EQ(ChildrenOf(getpid()), readers);
    EXPECT_TRUE(ReadsTheTriangle());
}

// A read ahead serves the next read of the same path only while the file and the working
// directory are as they were; otherwise the file is read again, and reads go on in step.
TEST_F(ModelReaderTest, AReadAheadServesOnlyTheSameUnchangedFile) {
    const std::string other = dir + "/square.obj";
    const std::string otherDir = dir + "/other";
    ASSERT_EQ(mkdir(otherDir.c_str(), 0700), 0);
    std::ofstream(other) << kSquareObj;
    std::ofstream(otherDir + "/triangle.obj") << kSquareObj;
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);

    enum Change { kNone, kFileRewritten, kDirectoryChanged, kOtherPath };
    struct Case {
        const char* name;
        Change change;
        unsigned vertices;
    };
    const Case cases[] = {{"unchanged", kNone, 3},
                          {"file rewritten", kFileRewritten, 4},
                          {"working directory changed", kDirectoryChanged, 4},
                          {"another path read", kOtherPath, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path) << "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n";
        StartModelReader();
        const std::vector<pid_t> readers = ChildrenOf(getpid());
        ASSERT_EQ(readers.size(), 1u);
        const pid_t first = WaitingReadingProcess(readers[0], 0);
        ReadModelAhead("triangle.obj");
        // Once the read ahead is done, the next reading process waits.
        const pid_t waiting = WaitingReadingProcess(readers[0], first);
        ASSERT_NE(waiting, 0);
        if (c.change == kFileRewritten) std::ofstream(path) << kSquareObj;
        if (c.change == kDirectoryChanged) {
            ASSERT_EQ(chdir(otherDir.c_str()), 0);
        }

        EXPECT_EQ(VerticesRead(c.change == kOtherPath ? "square.obj" : "triangle.obj"), c.vertices);
        if (c.change == kNone) {
            usleep(50000);
            EXPECT_EQ(ChildrenOf(readers[0]), std::vector<pid_t>{waiting}) << "the result was read again";
        }
        ASSERT_EQ(chdir(dir.c_str()), 0);
        EXPECT_EQ(VerticesRead(path), c.change == kFileRewritten ? 4u : 3u);
        EXPECT_EQ(VerticesRead(other), 4u);
        StopModelReader();
    }
    ASSERT_EQ(chdir(previous), 0);
    std::remove(other.c_str());
    std::remove((otherDir + "/triangle.obj").c_str());
    rmdir(otherDir.c_str());
}

}  // namespace
