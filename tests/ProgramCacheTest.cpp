// ProgramCacheTest.cpp -- GL programs kept as driver binaries: found again, refused when damaged,
// and drawing as the programs linked from their sources.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "App/App.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "EffectCompiler.h"
#include "GlslProgram.h"
#include "GraphicsFixture.h"
#include "DeviceDiagnostics.h"
#include "ProgramCache.h"

namespace {

namespace fs = std::filesystem;

const char* const kVertex = "#version 330 core\nlayout(location = 0) in vec3 p;\nvoid main() { gl_Position = vec4(p, 1.0); }\n";
const char* const kFragment = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(0.25, 0.5, 0.75, 1.0); }\n";
const char* const kOtherFragment = "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(0.5, 0.5, 0.5, 1.0); }\n";

std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A kept file's name: 16 hexadecimal digits (here made of n), then ".bin".
std::string KeptName(std::size_t n) {
    char name[32];
    std::snprintf(name, sizeof name, "%016zx.bin", n + 0xabc0000000000000u);
    return name;
}

// Every test keeps its binaries in a directory of its own, named by XDG_CACHE_HOME.
class ProgramCacheTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenGraphics()) GTEST_SKIP() << "no display";
        GLint formats = 0;
        glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
        // Mesa offers program binaries only while its own shader cache is on.
        if (formats == 0) GTEST_SKIP() << "the driver keeps no program binaries";
        const char* old = std::getenv("XDG_CACHE_HOME");
        if (old) saved = old;
        hadOld = old != nullptr;
        char pattern[] = "/tmp/program-cache-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
        setenv("XDG_CACHE_HOME", root.c_str(), 1);
    }
    void TearDown() override {
        if (root.empty()) return;
        if (hadOld) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
        else unsetenv("XDG_CACHE_HOME");
        fs::remove_all(root);
    }
    std::vector<fs::path> Files() const {
        std::vector<fs::path> files;
        const fs::path directory = platform::ProgramCacheDirectory();
        if (fs::is_directory(directory)) {
            for (const auto& entry : fs::directory_iterator(directory)) files.push_back(entry.path());
        }
        return files;
    }
    // A program from the cache or, counted in links, from its sources.
    GLuint Program(const char* fragment = kFragment) {
        return platform::CachedProgram(kVertex, fragment, [&] {
            ++links;
            return platform::LinkGlslProgram("cache test", kVertex, fragment);
        });
    }

    std::string root;
    std::string saved;
    bool hadOld = false;
    int links = 0;
};

TEST_F(ProgramCacheTest, AProgramIsLinkedOnceThenLoadedUntilItsFileIsDamaged) {
    EXPECT_EQ(platform::LoadCachedProgram(kVertex, kFragment), 0u);
    const GLuint first = Program();
    ASSERT_NE(first, 0u);
    EXPECT_EQ(links, 1);
    ASSERT_EQ(Files().size(), 1u);

    const GLuint again = Program();
    EXPECT_EQ(links, 1) << "the second comes from the kept binary";
    GLint linked = GL_FALSE;
    glGetProgramiv(again, GL_LINK_STATUS, &linked);
    EXPECT_EQ(linked, GL_TRUE);

    const GLuint other = Program("#version 330 core\nout vec4 c;\nvoid main() { c = vec4(1.0); }\n");
    EXPECT_EQ(links, 2) << "other sources, another program";
    EXPECT_EQ(Files().size(), 2u);

    // A file cut short, one with its binary overwritten, one naming a format the driver does
    // not know: each is linked afresh and kept again, with no GL error left behind.
    for (int damage = 0; damage < 3; ++damage) {
        for (const fs::path& path : Files()) {
            const auto size = fs::file_size(path);
            if (damage == 0) {
                fs::resize_file(path, size - 16);
                continue;
            }
            std::fstream out(path, std::ios::in | std::ios::out | std::ios::binary);
            out.seekp(damage == 1 ? std::streamoff(size - 64) : 12);  // the binary's end; the format
            out.write(std::string(64, '\x5A').data(), damage == 1 ? 64 : 4);
        }
        const int before = links;
        const GLuint relinked = Program();
        EXPECT_EQ(links, before + 1) << "damage " << damage;
        glGetProgramiv(relinked, GL_LINK_STATUS, &linked);
        EXPECT_EQ(linked, GL_TRUE);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glDeleteProgram(relinked);
    }
    for (GLuint program : {first, again, other}) glDeleteProgram(program);
}

TEST_F(ProgramCacheTest, TheDirectoryKeepsABoundedNumberOfBinaries) {
    for (std::size_t i = 0; i < platform::kMaxCachedPrograms + 8; ++i) {
        const std::string fragment =
            "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(" + std::to_string(i) + ".0 / 256.0); }\n";
        glDeleteProgram(Program(fragment.c_str()));
    }
    EXPECT_EQ(Files().size(), platform::kMaxCachedPrograms);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Bytes this process has read through read() and its kin, from /proc/self/io.
std::uint64_t BytesRead() {
    std::ifstream io("/proc/self/io");
    std::string name;
    std::uint64_t value = 0;
    while (io >> name >> value) {
        if (name == "rchar:") return value;
    }
    return 0;
}

// Opens the FIFO for writing and closes it again, each time the interval passes until it is
// called off: a reader blocked on it then sees its end, so that a load that blocks fails the
// test instead of hanging it.
class FifoWatchdog {
public:
    FifoWatchdog(const std::string& fifo, std::chrono::seconds interval)
        : thread([this, fifo, interval] {
              std::unique_lock<std::mutex> lock(mutex);
              while (!done.wait_for(lock, interval, [this] { return calledOff; })) {
                  const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
                  if (fd >= 0) close(fd);
              }
          }) {}
    ~FifoWatchdog() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            calledOff = true;
        }
        done.notify_one();
        thread.join();
    }

private:
    std::mutex mutex;
    std::condition_variable done;
    bool calledOff = false;
    std::thread thread;
};

// Whatever else stands under a kept binary's name is passed over at once, without being read
// beyond a header or followed, and the program is linked from its sources. So is a whole file
// whose header or key is not this program's, though its binary would link.
TEST_F(ProgramCacheTest, OnlyAWholeRegularFileOfBoundedSizeIsReadAsAKeptBinary) {
    const auto slurp = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // Another program whose key is as long as this one's: its fragment source differs in one
    // character. Its file goes; its bytes stay for a case.
    std::string otherFragment = kFragment;
    otherFragment[otherFragment.find("0.25")] = '1';
    glDeleteProgram(Program(otherFragment.c_str()));
    ASSERT_EQ(Files().size(), 1u);
    const std::string another = slurp(Files()[0]);
    fs::remove(Files()[0]);
    glDeleteProgram(Program());
    ASSERT_EQ(Files().size(), 1u);
    const fs::path kept = Files()[0];
    const std::string good = slurp(kept);
    ASSERT_GT(good.size(), 20u);
    ASSERT_EQ(another.size(), good.size());
    std::uint32_t keyLength = 0;
    std::memcpy(&keyLength, &good[8], sizeof keyLength);
    ASSERT_LT(20u + keyLength, good.size());
    // The good file with the byte at offset changed.
    const auto flipped = [&](std::size_t offset) {
        std::string bytes = good;
        bytes[offset] = char(bytes[offset] ^ 0x20);
        return bytes;
    };
    const fs::path fifo = fs::path(root) / "fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const fs::path copy = fs::path(root) / "copy.bin";
    std::ofstream(copy, std::ios::binary) << good;
    const auto write = [&](const std::string& bytes) { std::ofstream(kept, std::ios::binary) << bytes; };
    int writer = -1;  // holds the FIFO that has bytes waiting
    constexpr std::uintmax_t kHuge = std::uintmax_t(6) << 30;

    struct Case {
        const char* name;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a folder", [&] { fs::create_directory(kept); }},
        {"a FIFO", [&] { mkfifo(kept.c_str(), 0600); }},
        {"a FIFO with a whole kept binary waiting in it", [&] {
             mkfifo(kept.c_str(), 0600);
             writer = open(kept.c_str(), O_RDWR | O_NONBLOCK);
             ASSERT_EQ(::write(writer, good.data(), good.size()), ssize_t(good.size()));
         }},
        {"a link to the FIFO", [&] { fs::create_symlink(fifo, kept); }},
        {"a link to a whole kept binary", [&] { fs::create_symlink(copy, kept); }},
        {"6 GiB of nothing", [&] {
             write("");
             fs::resize_file(kept, kHuge);
         }},
        {"a whole kept binary, then 6 GiB of nothing", [&] {
             write(good);
             fs::resize_file(kept, kHuge);
         }},
        // Header: 8 bytes of magic, the key's length, the format, the binary's length.
        {"a binary of 4 GiB as its header says", [&] {
             std::string header = good.substr(0, 20);
             const std::uint32_t length = 0xFFFFFF00u;
             std::memcpy(&header[16], &length, sizeof length);
             write(header + good.substr(20, keyLength));
             fs::resize_file(kept, 20 + std::uintmax_t(keyLength) + length);
         }},
        {"another version's magic", [&] { write(flipped(6)); }},
        {"the magic's first byte changed", [&] { write(flipped(0)); }},
        {"a whole kept binary and one byte more", [&] { write(good + '\0'); }},
        // The header says a key one byte longer, and one more byte follows this key: the key
        // kept begins with this one.
        {"a key that begins with this one", [&] {
             std::string bytes = good;
             const std::uint32_t longer = keyLength + 1;
             std::memcpy(&bytes[8], &longer, sizeof longer);
             bytes.insert(20 + keyLength, 1, '\n');
             write(bytes);
         }},
        {"another program's file copied under this one's name", [&] { write(another); }},
        {"the key's first byte changed", [&] { write(flipped(20)); }},
        {"the key's last byte changed", [&] { write(flipped(20 + keyLength - 1)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(kept);
        c.make();
        FifoWatchdog watchdog(kept, std::chrono::seconds(5));
        const std::uint64_t readBefore = BytesRead();
        const auto start = std::chrono::steady_clock::now();
        const GLuint loaded = platform::LoadCachedProgram(kVertex, kFragment);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(loaded, 0u);
        EXPECT_LT(BytesRead() - readBefore, std::uint64_t(1) << 20);
        glDeleteProgram(loaded);
        if (writer >= 0) {
            std::string waiting(good.size() + 1, '\0');
            EXPECT_EQ(read(writer, &waiting[0], waiting.size()), ssize_t(good.size())) << "nothing is taken from a FIFO";
            close(writer);
            writer = -1;
        }
        const int before = links;
        glDeleteProgram(Program());
        EXPECT_EQ(links, before + 1);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        // A binary that could not be renamed into place leaves no temporary file behind.
        for (const fs::path& file : Files()) EXPECT_EQ(file, kept);
    }
    // A leftover of an earlier process under the temporary name, whatever its kind, makes way
    // for the binary, which is then loaded again.
    fs::remove_all(kept);
    ASSERT_EQ(mkfifo((kept.string() + "." + std::to_string(getpid())).c_str(), 0600), 0);
    glDeleteProgram(Program());
    EXPECT_EQ(Files(), std::vector<fs::path>{kept});
    const GLuint again = platform::LoadCachedProgram(kVertex, kFragment);
    EXPECT_NE(again, 0u);
    glDeleteProgram(again);
}

// A full directory makes room for a new binary by removing the one written longest ago;
// files dated in the future (a clock set back) count as older than all others, so that the
// binaries just written stay.
TEST_F(ProgramCacheTest, MakingRoomRemovesTheLeastRecentlyWrittenFile) {
    const timespec now = [] {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return t;
    }();
    struct Case {
        const char* name;
        std::vector<timespec> dates;  // of the other files, all but the first a minute apart
        std::size_t removed;          // the index of the one that must go
    };
    const long s = now.tv_sec;
    const std::size_t others = platform::kMaxCachedPrograms - 1;
    const auto spread = [&](long first, long step, std::vector<timespec> head) {
        for (std::size_t i = head.size(); i < others; ++i) head.push_back({first + long(i) * step, 0});
        return head;
    };
    const Case cases[] = {
        {"all in the past", spread(s - 100000, -60, {{s - 3000, 0}, {s - 2000, 0}}), others - 1},
        {"the same second, earlier within it", spread(s - 100000, 60, {{s - 200000, 700}, {s - 200000, 300}}), 1},
        {"all in the future", spread(s + 100000, 60, {{s + 50000, 0}}), 0},
        {"one in the future among the past", spread(s - 100000, 60, {{s + 7200, 0}}), 0},
    };
    int fragments = 0;
    const auto fragment = [&] {
        return "#version 330 core\nout vec4 c;\nvoid main() { c = vec4(" + std::to_string(++fragments) + ".0 / 64.0); }\n";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(platform::ProgramCacheDirectory());
        glDeleteProgram(Program(fragment().c_str()));
        ASSERT_EQ(Files().size(), 1u);
        const fs::path fresh = Files()[0];
        const fs::path directory = platform::ProgramCacheDirectory();
        const auto date = [](const fs::path& path, const timespec& when) {
            const timespec times[2] = {{0, UTIME_OMIT}, when};
            return utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
        };
        std::vector<fs::path> paths;
        for (std::size_t i = 0; i < c.dates.size(); ++i) {
            paths.push_back(directory / KeptName(i));
            std::ofstream(paths.back(), std::ios::binary) << std::string("GLPROG1\0x", 9);
            ASSERT_EQ(date(paths.back(), c.dates[i]), 0);
        }
        // Older than all, and neither counted nor removed: no kept binary's kind, name or header.
        const fs::path strangers[] = {directory / "folder.bin", directory / "link.bin", directory / "notes.txt",
                                      directory / KeptName(1000)};
        fs::create_directory(strangers[0]);
        fs::create_symlink(fresh, strangers[1]);
        std::ofstream(strangers[2]) << "x";
        std::ofstream(strangers[3]) << "not written by the game";
        for (const fs::path& stranger : strangers) ASSERT_EQ(date(stranger, {s - 1000000, 0}), 0);
        glDeleteProgram(Program(fragment().c_str()));
        EXPECT_EQ(Files().size(), platform::kMaxCachedPrograms + 4);
        for (const fs::path& stranger : strangers) EXPECT_TRUE(fs::is_symlink(stranger) || fs::exists(stranger));
        EXPECT_TRUE(fs::exists(fresh)) << "the binary written just before";
        for (std::size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(fs::exists(paths[i]), i != c.removed) << i;
    }
}

// The upkeep of the directory at each store: the game's own temporary files older than a write
// takes go, younger ones (a write under way) stay, and files the game did not write (another
// name, or a kept name without a kept file's header) are neither removed nor counted; a directory
// holding more than the bound is brought back to it at once.
TEST_F(ProgramCacheTest, EachStoreBringsTheGamesOwnFilesBackToTheBoundAndLeavesOthers) {
    glDeleteProgram(Program());
    const fs::path directory = platform::ProgramCacheDirectory();
    const long s = [] {
        timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        return long(t.tv_sec);
    }();
    const auto dated = [](const fs::path& path, const std::string& content, long when) {
        std::ofstream(path, std::ios::binary) << content;
        const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
        return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
    };
    const std::string kept = std::string("GLPROG1\0", 8) + "x";
    std::vector<fs::path> over;
    for (std::size_t i = 0; i < platform::kMaxCachedPrograms + 10; ++i) {
        over.push_back(directory / KeptName(i));
        ASSERT_TRUE(dated(over.back(), kept, s - 100000 + long(i)));
    }
    const fs::path leftover = directory / (KeptName(2000) + ".4242"), writing = directory / (KeptName(2001) + ".4243");
    const fs::path strangers[] = {directory / KeptName(3000), directory / "notes.bin", directory / "notes.bin.42",
                                  directory / (KeptName(3001) + ".42x")};
    ASSERT_TRUE(dated(leftover, "half", s - 600));
    ASSERT_TRUE(dated(writing, "half", s));
    for (const fs::path& stranger : strangers) ASSERT_TRUE(dated(stranger, "not the game's", s - 200000));

    glDeleteProgram(Program(kOtherFragment));
    EXPECT_EQ(links, 2);
    std::size_t ours = 0;
    for (const fs::path& file : Files()) ours += file.extension() == ".bin" && Slurp(file).rfind("GLPROG1", 0) == 0;
    EXPECT_EQ(ours, platform::kMaxCachedPrograms);
    EXPECT_FALSE(fs::exists(over.front())) << "the oldest of the game's files";
    EXPECT_TRUE(fs::exists(over.back())) << "the newest of the game's files";
    EXPECT_FALSE(fs::exists(leftover)) << "a write that never finished";
    EXPECT_TRUE(fs::exists(writing)) << "a write under way";
    for (const fs::path& stranger : strangers) EXPECT_TRUE(fs::exists(stranger)) << stranger;
}

// Where something that is no file stands at a kept file's name (a folder), the program is linked
// at each load and that the file cannot be replaced is said once, naming it.
TEST_F(ProgramCacheTest, AKeptFileThatCannotBeReplacedIsSaidOnce) {
    glDeleteProgram(Program());
    ASSERT_EQ(Files().size(), 1u);
    const fs::path kept = Files()[0];
    fs::remove(kept);
    fs::create_directory(kept);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 3; ++i) glDeleteProgram(Program());
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(links, 4);
    EXPECT_EQ(err, "game: cannot replace the kept program " + kept.string() + " (" + std::strerror(EISDIR) + ")\n");
}

// The directory and its parent, where missing, are made for their owner alone; where they
// cannot be made, every program is linked.
TEST_F(ProgramCacheTest, TheDirectoryIsMadeForItsOwnerAloneOrPassedOver) {
    setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
    glDeleteProgram(Program());
    for (const std::string& made : {root + "/cache", root + "/cache/game-programs"}) {
        EXPECT_EQ(fs::status(made).permissions(), fs::perms::owner_all) << made;
    }
    std::ofstream(root + "/file") << "x";
    setenv("XDG_CACHE_HOME", (root + "/file").c_str(), 1);
    for (int i = 0; i < 2; ++i) glDeleteProgram(Program());
    EXPECT_EQ(links, 3);
}

// A stage that does not compile, or a link that fails, makes no program and is named in the
// error with GL's log of it.
TEST_F(ProgramCacheTest, AFailedStageOrLinkIsNamedWithItsLog) {
    const char* const broken = "#version 330 core\nvoid main() { undeclared = 1; }\n";
    const char* const unresolved = "#version 330 core\nout vec4 c;\nvec4 f();\nvoid main() { c = f(); }\n";
    const struct {
        const char *vertex, *fragment, *failed;
    } cases[] = {{broken, kFragment, "vertex stage"}, {kVertex, broken, "fragment stage"}, {kVertex, unresolved, "link"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failed);
        std::string error;
        testing::internal::CaptureStderr();
        EXPECT_EQ(platform::LinkGlslProgram("failing", c.vertex, c.fragment, &error), 0u);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_NE(said.find(std::string("GLSL: failing: ") + c.failed + " failed:\n"), std::string::npos) << said;
        const std::string prefix = std::string(c.failed) + ": ";
        ASSERT_EQ(error.rfind(prefix, 0), 0u) << error;
        EXPECT_GT(error.size(), prefix.size()) << "no log";
    }
}

TEST_F(ProgramCacheTest, WithoutACacheDirectoryEveryProgramIsLinked) {
    unsetenv("XDG_CACHE_HOME");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    unsetenv("HOME");
    EXPECT_EQ(platform::ProgramCacheDirectory(), "");
    for (int i = 0; i < 2; ++i) glDeleteProgram(Program());
    EXPECT_EQ(links, 2);
    if (!home.empty()) setenv("HOME", home.c_str(), 1);
}

// The effect's programs, linked from their sources the first time and loaded from their
// binaries the second, draw the cube alike, pixel for pixel.
TEST_F(ProgramCacheTest, AnEffectFromKeptBinariesDrawsAsOneLinkedFromItsSources) {
    const auto drawCube = [] {
        ID3DXEffect* effect = nullptr;
        EXPECT_EQ(D3DXCreateEffectFromResourceW(gDevice, nullptr, MAKEINTRESOURCE(kEffectResourceId), nullptr, nullptr,
                                                D3DXSHADER_DEBUG, nullptr, &effect, nullptr),
                  D3D_OK);
        std::vector<std::uint32_t> pixels;
        if (!effect) return pixels;
        Mesh* mesh = new Mesh(gDevice, CubeMeshData, effect);
        const D3DXVECTOR3 eye(30, 40, -60), at(0, 0, 0), up(0, 1, 0);
        D3DXMATRIX view, projection, world;
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 1.6f, 1.0f, 200.0f);
        D3DXMatrixScaling(&world, 20, 20, 20);
        gDevice->SetTransform(D3DTS_VIEW, &view);
        gDevice->SetTransform(D3DTS_PROJECTION, &projection);
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        gDevice->BeginScene();
        DrawMesh(mesh, &world);
        gDevice->EndScene();
        pixels = ReadBack();
        DeleteMesh(mesh);
        effect->Release();
        return pixels;
    };
    const std::vector<std::uint32_t> linked = drawCube();
    const std::size_t kept = Files().size();
    EXPECT_GE(kept, 2u) << "the lit pass and the border pass";
    const std::vector<std::uint32_t> loaded = drawCube();
    EXPECT_EQ(Files().size(), kept);
    ASSERT_EQ(linked.size(), loaded.size());
    std::size_t background = 0, differing = 0;
    for (std::size_t i = 0; i < linked.size(); ++i) {
        background += (linked[i] & 0xFFFFFF) == 0x204060;
        differing += linked[i] != loaded[i];
    }
    EXPECT_LT(background, linked.size() * 9 / 10) << "the cube is in the picture";
    EXPECT_EQ(differing, 0u);
}

// The sprite and text program, linked for the first font and loaded from its binary after a
// device reset, draws a picture and the statistics' text alike, pixel for pixel.
TEST_F(ProgramCacheTest, PicturesAndTextFromTheKeptBinaryDrawAsFromTheLinkedProgram) {
    AddFontResourceW(L"res\\ProFontWindows.ttf");
    const D3DXFONT_DESCW desc = {24, 0, 400, 2, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0,
                                 L"ProFontWindows"};
    ID3DXFont* font = nullptr;
    ID3DXSprite* sprite = nullptr;
    IDirect3DTexture9* picture = nullptr;
    ASSERT_EQ(D3DXCreateFontIndirectW(gDevice, &desc, &font), D3D_OK);
    ASSERT_EQ(D3DXCreateSprite(gDevice, &sprite), D3D_OK);
    ASSERT_EQ(D3DXCreateTextureFromFileExW(gDevice, L"res\\box.png", 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                           D3DX_FILTER_TRIANGLE, D3DX_DEFAULT, 0xFFFF00FF, nullptr, nullptr, &picture),
              D3D_OK);
    const std::vector<fs::path> linked = Files();
    if (linked.size() != 1) GTEST_SKIP() << "the program was linked before this test, in this process";
    // A program linked again would be kept again, in a new file renamed over the old one.
    const auto fileId = [](const fs::path& path) {
        struct stat status = {};
        stat(path.c_str(), &status);
        return status.st_ino;
    };
    const auto keptFile = fileId(linked[0]);
    const auto draw = [&] {
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0);
        gDevice->BeginScene();
        const D3DXVECTOR3 position(384.0f, 100.0f, 0.0f);
        sprite->Begin(D3DXSPRITE_ALPHABLEND);
        sprite->Draw(picture, nullptr, nullptr, &position, 0xFFFFFFFF);
        sprite->End();
        RECT rect = {5, 5, 20, 10};
        font->DrawTextW(nullptr, L"Frames Per Second = 59.94\nTriangle Count = 1344\n", -1, &rect, DT_NOCLIP,
                        0xFFFF6600);
        gDevice->EndScene();
        return ReadBack();
    };
    const std::vector<std::uint32_t> before = draw();
    font->OnLostDevice();
    sprite->OnLostDevice();
    gEffect->OnLostDevice();
    platform::LoseDevice(gDevice);
    gApp->ResetDevice();
    ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    gEffect->OnResetDevice();
    font->OnResetDevice();
    sprite->OnResetDevice();
    EXPECT_EQ(fileId(linked[0]), keptFile) << "the program came back from its binary";
    const std::vector<std::uint32_t> after = draw();
    std::size_t differing = 0, text = 0;
    for (std::size_t i = 0; i < before.size(); ++i) {
        differing += before[i] != after[i];
        text += (before[i] & 0xFFFFFF) == 0xFF6600;
    }
    EXPECT_GT(text, 100u);
    EXPECT_EQ(differing, 0u);
    ASSERT_EQ(before.size(), after.size());
    picture->Release();
    sprite->Release();
    font->Release();
}

}  // namespace
