// ProgramCache.cpp -- GL program binaries on disk, found again by their sources and driver.
//
// Loading a binary spares the driver its GLSL front end, whose first use in a process is dear.
// A file holds a header, the key (the driver's names and both sources, compared in full) and
// the binary; it is written under a temporary name and renamed into place, so a reader sees a
// whole file or none.
#include "ProgramCache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    std::uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (unsigned char c : key) hash = (hash ^ c) * 1099511628211ull;
    char name[32];
    std::snprintf(name, sizeof name, "/%016llx.bin", static_cast<unsigned long long>(hash));
    return directory + name;
}

bool ReadFile(const std::string& path, std::vector<char>* bytes) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return false;
    bool read = std::fseek(file, 0, SEEK_END) == 0;
    const long size = read ? std::ftell(file) : -1;
    read = size > 0 && std::fseek(file, 0, SEEK_SET) == 0;
    if (read) {
        bytes->resize(std::size_t(size));
        read = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
    }
    std::fclose(file);
    return read;
}

// Makes room for one more binary where kMaxCachedPrograms are kept: the least recently written
// goes, so arbitrary sources (a fuzzer's, a test's) cannot fill the disk.
void MakeRoom(const std::string& directory) {
    DIR* listing = opendir(directory.c_str());
    if (!listing) return;
    std::size_t count = 0;
    std::string oldest;
    timespec oldestTime = {};
    while (const dirent* entry = readdir(listing)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length < 4 || std::strcmp(entry->d_name + length - 4, ".bin") != 0) continue;
        const std::string path = directory + "/" + entry->d_name;
        struct stat info;
        if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        ++count;
        if (oldest.empty() || info.st_mtim.tv_sec < oldestTime.tv_sec ||
            (info.st_mtim.tv_sec == oldestTime.tv_sec && info.st_mtim.tv_nsec < oldestTime.tv_nsec)) {
            oldest = path;
            oldestTime = info.st_mtim;
        }
    }
    closedir(listing);
    if (count >= kMaxCachedPrograms) std::remove(oldest.c_str());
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
    std::vector<char> bytes;
    if (!ReadFile(FileOf(directory, key), &bytes) || bytes.size() < sizeof(Header)) return 0;
    Header header;
    std::memcpy(&header, bytes.data(), sizeof header);
    if (std::memcmp(header.magic, kMagic, sizeof kMagic) != 0 || header.keyLength != key.size() ||
        bytes.size() != sizeof header + std::size_t(header.keyLength) + header.binaryLength ||
        key.compare(0, key.size(), bytes.data() + sizeof header, header.keyLength) != 0) {
        return 0;
    }
    const GLuint program = glCreateProgram();
    glProgramBinary(program, header.format, bytes.data() + sizeof header + header.keyLength,
                    GLsizei(header.binaryLength));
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
    std::FILE* file = std::fopen(temporary.c_str(), "wb");
    if (!file) return;
    const bool complete = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (std::fclose(file) == 0 && complete && std::rename(temporary.c_str(), path.c_str()) == 0) return;
    std::remove(temporary.c_str());
}

}  // namespace platform
