// ProgramCache.cpp -- GL program binaries on disk, found again by their sources and driver.
//
// Loading a binary spares the driver its GLSL front end, whose first use in a process is dear.
// A file holds a header, the key (the driver's names and both sources, compared in full) and
// the binary; it is written under a temporary name and renamed into place, so a reader sees a
// whole file or none.
#include "ProgramCache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "DataFile.h"
#include "Fnv1a.h"

namespace platform {

namespace {

const char kMagic[8] = {'G', 'L', 'P', 'R', 'O', 'G', '1', '\0'};

struct Header {
    char magic[8];
    std::uint32_t keyLength;
    std::uint32_t format;
    std::uint32_t binaryLength;
};

const char* GLText(GLenum name) {
    const GLubyte* text = glGetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

std::string Key(const std::string& vertexSource, const std::string& fragmentSource) {
    std::string key = GLText(GL_VENDOR);
    key += '\n';
    key += GLText(GL_RENDERER);
    key += '\n';
    key += GLText(GL_VERSION);
    key += '\0';
    key += vertexSource;
    key += '\0';
    key += fragmentSource;
    return key;
}

std::string FileOf(const std::string& directory, const std::string& key) {
    const std::uint64_t hash = Fnv1a(key.data(), key.size());
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx.bin", static_cast<unsigned long long>(hash));
    return directory + name;
}

// The largest binary a kept file may hold; a driver's program binary is a small part of this.
constexpr std::uint32_t kMaxBinaryLength = 16u << 20;

// The binary kept for key at path, with its format. The file is read as any data file (a
// regular file of a bounded size, no link followed), and used only when its header shows the
// key's length, a bounded binary and the size the file has.
bool ReadKept(const std::string& path, const std::string& key, GLenum* format, std::vector<char>* binary) {
    std::vector<unsigned char> bytes;
    if (ReadDataFile(path, DataKind::kKeptProgram, &bytes, false) != 0 || bytes.size() < sizeof(Header)) return false;
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    const unsigned char* kept = bytes.data() + sizeof header;
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.keyLength != key.size() ||
        header.binaryLength > kMaxBinaryLength ||
        bytes.size() != sizeof header + std::uint64_t(header.keyLength) + header.binaryLength ||
        std::memcmp(kept, key.data(), key.size()) != 0) {
        return false;
    }
    binary->assign(kept + key.size(), kept + key.size() + header.binaryLength);
    *format = header.format;
    return true;
}

// Longer than any write of a kept file takes: a temporary file older than this was left by a
// process that died while writing it.
constexpr std::time_t kWriteSeconds = 60;

bool Earlier(const timespec& a, const timespec& b) {
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

// Whether name is "<16 hex digits>.bin", followed by ".<digits>" for a temporary file.
bool KeptName(const char* name, bool temporary) {
    for (int i = 0; i < 16; ++i) {
        if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
    }
    if (std::strncmp(name + 16, ".bin", 4) != 0) return false;
    if (!temporary) return name[20] == '\0';
    if (name[20] != '.' || name[21] == '\0') return false;
    for (const char* p = name + 21; *p; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// Whether the regular file name in the directory starts with a kept file's magic.
bool StartsAsKept(int directory, const char* name) {
    const int fd = openat(directory, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char magic[sizeof kMagic];
    const bool kept =
        read(fd, magic, sizeof magic) == ssize_t(sizeof magic) && std::memcmp(magic, kMagic, sizeof magic) == 0;
    close(fd);
    return kept;
}

struct KeptFile {
    std::string name;
    bool inFuture;
    timespec written;
};

// Makes room for one more binary, so that arbitrary sources (a fuzzer's, a test's) cannot fill
// the disk: of the files this game wrote (a kept name and header; other files are left alone),
// the least recently written go until fewer than kMaxCachedPrograms stay. A file dated later
// than now (written before the clock was set back) counts as older than all the others, so that
// the binaries just written stay. Temporary files of writes that never finished go too.
void MakeRoom(const std::string& directory) {
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    std::vector<KeptFile> kept;
    while (const dirent* entry = readdir(listing)) {
        const bool temporary = KeptName(entry->d_name, true);
        if (!temporary && !KeptName(entry->d_name, false)) continue;
        struct stat info;
        if (fstatat(dirfd(listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
            continue;
        }
        if (temporary) {
            if (info.st_mtim.tv_sec + kWriteSeconds < now.tv_sec) unlinkat(dirfd(listing), entry->d_name, 0);
        } else if (StartsAsKept(dirfd(listing), entry->d_name)) {
            kept.push_back(KeptFile{entry->d_name, Earlier(now, info.st_mtim), info.st_mtim});
        }
    }
    if (kept.size() >= kMaxCachedPrograms) {
        std::sort(kept.begin(), kept.end(), [](const KeptFile& a, const KeptFile& b) {
            return a.inFuture != b.inFuture ? a.inFuture : Earlier(a.written, b.written);
        });
        for (std::size_t i = 0; i + kMaxCachedPrograms <= kept.size(); ++i) {
            unlinkat(dirfd(listing), kept[i].name.c_str(), 0);
        }
    }
    closedir(listing);
}

// Writes bytes to a new file at path, replacing none that is there.
bool WriteNew(const std::string& path, const std::vector<char>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    return close(fd) == 0 && written;
}

}  // namespace

std::string ProgramCacheDirectory() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache && *cache) return std::string(cache) + "/game-programs";
    const char* home = std::getenv("HOME");
    if (home && *home) return std::string(home) + "/.cache/game-programs";
    return std::string();
}

GLuint LoadCachedProgram(const std::string& vertexSource, const std::string& fragmentSource) {
    const std::string directory = ProgramCacheDirectory();
    if (directory.empty()) return 0;
    const std::string key = Key(vertexSource, fragmentSource);
    GLenum format = 0;
    std::vector<char> binary;
    if (!ReadKept(FileOf(directory, key), key, &format, &binary)) return 0;
    const GLuint program = glCreateProgram();
    glProgramBinary(program, format, binary.data(), GLsizei(binary.size()));
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked == GL_TRUE) return program;
    // A binary of a format the driver does not know also leaves an error behind.
    glGetError();
    glDeleteProgram(program);
    return 0;
}

void StoreCachedProgram(GLuint program, const std::string& vertexSource, const std::string& fragmentSource) {
    const std::string directory = ProgramCacheDirectory();
    if (directory.empty() || !program) return;
    GLint length = 0;
    glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) return;
    const std::string key = Key(vertexSource, fragmentSource);
    std::vector<char> bytes(sizeof(Header) + key.size() + std::size_t(length));
    GLsizei written = 0;
    GLenum format = 0;
    glGetProgramBinary(program, length, &written, &format, bytes.data() + sizeof(Header) + key.size());
    if (written != length) return;
    Header header;
    std::memcpy(header.magic, kMagic, sizeof kMagic);
    header.keyLength = std::uint32_t(key.size());
    header.format = format;
    header.binaryLength = std::uint32_t(length);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, key.data(), key.size());

    // The directory and its parent, as far as they are missing.
    mkdir(directory.substr(0, directory.rfind('/')).c_str(), 0700);
    mkdir(directory.c_str(), 0700);
    MakeRoom(directory);
    const std::string path = FileOf(directory, key);
    const std::string temporary = path + "." + std::to_string(getpid());
    // A leftover of an earlier process with this number, whatever its kind, makes way.
    unlink(temporary.c_str());
    if (!WriteNew(temporary, bytes)) {
        unlink(temporary.c_str());
        return;
    }
    if (rename(temporary.c_str(), path.c_str()) == 0) return;
    // Something that is not a file stands at the name (a folder, say): that program is linked
    // from its sources at every start.
    ReportDataFile(path, "replace the kept program", std::strerror(errno));
    unlink(temporary.c_str());
}

}  // namespace platform
