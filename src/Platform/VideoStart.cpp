// VideoStart.cpp -- SDL's video started while a connection of our own holds the X display, with
// the driver's disk cache kept off a disk that has no room for it.
#include "VideoStart.h"

#include <SDL/SDL.h>
#include <X11/Xlib.h>
#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "DebugPrint.h"

namespace platform {

namespace {

// Mesa maps an index of 1.3 MB in its on-disk shader cache and writes its entries beside it; a
// disk with less room left than this ends the process with SIGBUS in the cache's thread.
constexpr unsigned long long kShaderCacheRoom = 4ull << 20;

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The folder Mesa keeps its shader cache in, as it chooses it; empty when it keeps none.
std::string ShaderCacheFolder() {
    for (const char* off : {"MESA_SHADER_CACHE_DISABLE", "MESA_GLSL_CACHE_DISABLE"}) {
        const char* value = std::getenv(off);
        if (value && (std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0)) return std::string();
    }
    for (const char* folder : {"MESA_SHADER_CACHE_DIR", "MESA_GLSL_CACHE_DIR"}) {
        if (Set(folder)) return std::getenv(folder);
    }
    if (Set("XDG_CACHE_HOME")) return std::string(std::getenv("XDG_CACHE_HOME")) + "/mesa_shader_cache";
    const passwd* user = getpwuid(getuid());
    if (user && user->pw_dir && *user->pw_dir) return std::string(user->pw_dir) + "/.cache/mesa_shader_cache";
    return std::string();
}

// Before the driver loads: where the disk under its shader cache has too little room left, the
// cache is turned off for this process, and that is said once.
void KeepShaderCacheOffAFullDisk() {
    std::string folder = ShaderCacheFolder();
    if (folder.empty()) return;
    // The folder may not be made yet: the room is that of the nearest folder above it that is.
    struct statvfs disk;
    while (statvfs(folder.c_str(), &disk) != 0) {
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0) return;
        folder.resize(slash);
    }
    const unsigned long long room = static_cast<unsigned long long>(disk.f_bavail) * disk.f_frsize;
    if (room >= kShaderCacheRoom) return;
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    DebugPrint(L"game: only %llu KiB free under %s: the driver's shader cache and the kept programs are off "
               L"for this run\n",
               room >> 10, folder.c_str());
}

}  // namespace

// SDL's X driver first checks the display with a connection that it closes at once, then opens
// the ones it keeps. A server that resets when its last client leaves (Xvfb as xvfb-run starts
// it) refuses connections while it resets, so that those fail at times. Held until SDL has its
// own, a connection of ours keeps the server from resetting.
int StartVideo() {
    KeepShaderCacheOffAFullDisk();
    Display* held = XOpenDisplay(nullptr);
    const int started = SDL_Init(SDL_INIT_VIDEO);
    if (held) XCloseDisplay(held);
    return started;
}

}  // namespace platform
