// Paths.cpp -- Windows-style relative paths to native ones; the line for a file that cannot be opened.
#include "Paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DebugPrint.h"

std::string NativePath(const char* path) {
    std::string out = path ? path : "";
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (const wchar_t* p = text; *p; ++p) {
        const unsigned long c = static_cast<unsigned long>(*p);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::string NativePath(const wchar_t* path) { return NativePath(WideToUtf8(path).c_str()); }

void ReportIfCannotOpen(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
        close(fd);
        return;
    }
    const int error = errno;
    static std::vector<std::string> named;
    if (std::find(named.begin(), named.end(), path) != named.end()) return;
    named.push_back(path);
    char* directory = getcwd(nullptr, 0);
    DebugPrint(L"game: cannot open %s (%s) from the working directory %s\n", path.c_str(),
                 std::strerror(error), directory ? directory : "(unknown)");
    std::free(directory);
}
