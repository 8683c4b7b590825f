// DataFile.cpp -- data files read whole, bounded and without blocking; the line naming one unused.
#include "DataFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <new>

#include "DebugPrint.h"

std::size_t MaxDataFileSize(DataKind kind) {
    switch (kind) {
        // A picture's sides are capped at 8192: even stored uncompressed it stays below this.
        case DataKind::kPicture: return std::size_t(64) << 20;
        // Minutes of 16-bit stereo.
        case DataKind::kSound: return std::size_t(64) << 20;
        // The largest font collections installed with the system.
        case DataKind::kFont: return std::size_t(64) << 20;
        case DataKind::kEffect: return std::size_t(1) << 20;
        // A model's answer holds at most 65536 vertices; its file gets room for text formats.
        case DataKind::kModel: return std::size_t(64) << 20;
        // A header, the key (driver names and both sources) and a binary of at most 16 MiB.
        case DataKind::kKeptProgram: return std::size_t(17) << 20;
    }
    return 0;
}

const char* DataFileRefusal(int why) {
    switch (why) {
        case 0: return "read";
        case kNotRegularFile: return "not a regular file";
        case kPastItsBound: return "larger than such a file may be";
        case kChangedWhileRead: return "changed while it was read";
    }
    return std::strerror(why);
}

int OpenDataFile(const std::string& path, DataKind kind, bool followLinks, int* fd, std::size_t* size) {
    *fd = -1;
    *size = 0;
    const int opened =
        open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW));
    if (opened < 0) return errno;
    struct stat info;
    int why = 0;
    if (fstat(opened, &info) != 0) {
        why = errno;
    } else if (!S_ISREG(info.st_mode)) {
        why = kNotRegularFile;
    } else if (std::uint64_t(info.st_size) > MaxDataFileSize(kind)) {
        why = kPastItsBound;
    }
    if (why != 0) {
        close(opened);
        return why;
    }
    *fd = opened;
    *size = std::size_t(info.st_size);
    return 0;
}

int ReadDataFile(const std::string& path, DataKind kind, std::vector<unsigned char>* bytes, bool followLinks) {
    bytes->clear();
    int fd = -1;
    std::size_t size = 0;
    int why = OpenDataFile(path, kind, followLinks, &fd, &size);
    if (why != 0) return why;
    try {
        // One byte more than the file had: a file that grew since is seen at once.
        bytes->resize(size + 1);
    } catch (const std::bad_alloc&) {
        close(fd);
        return ENOMEM;
    }
    std::size_t got = 0;
    while (got < bytes->size()) {
        const ssize_t n = read(fd, bytes->data() + got, bytes->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = errno;
            break;
        }
        if (n == 0) break;
        got += std::size_t(n);
    }
    close(fd);
    if (why == 0 && got != size) why = kChangedWhileRead;
    if (why != 0) {
        bytes->clear();
        return why;
    }
    bytes->resize(size);
    return 0;
}

void ReportDataFile(const std::string& path, const char* verb, const char* why) {
    static std::vector<std::string> named;
    if (std::find(named.begin(), named.end(), path) != named.end()) return;
    named.push_back(path);
    if (!path.empty() && path[0] == '/') {
        DebugPrint(L"game: cannot %s %s (%s)\n", verb, path.c_str(), why);
        return;
    }
    char* directory = getcwd(nullptr, 0);
    DebugPrint(L"game: cannot %s %s (%s) from the working directory %s\n", verb, path.c_str(), why,
               directory ? directory : "(unknown)");
    std::free(directory);
}
