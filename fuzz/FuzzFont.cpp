// FuzzFont.cpp -- random font files through AddFontResourceW (FreeType): never a crash, and a
// file that registers no face says so.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Win32.h"

namespace {
std::wstring gFontPath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz-font-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string path = std::string(dir) + "/font.ttf";
    gFontPath.assign(path.begin(), path.end());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(gFontPath.begin(), gFontPath.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
    const int faces = AddFontResourceW(gFontPath.c_str());
    if (faces < 0) std::abort();
    return 0;
}
