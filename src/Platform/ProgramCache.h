// ProgramCache.h -- linked GL programs kept on disk as driver binaries for later runs.
#pragma once

#include <epoxy/gl.h>

#include <cstddef>
#include <string>

namespace platform {

// The most binaries the directory keeps.
constexpr std::size_t kMaxCachedPrograms = 64;

// The directory the binaries live in: $XDG_CACHE_HOME, else $HOME/.cache, with "game-programs"
// below it; empty when neither is set.
std::string ProgramCacheDirectory();

// A program linked before from the same two sources on the same driver, loaded from the binary
// kept then; 0 when there is none or the driver no longer takes it.
GLuint LoadCachedProgram(const std::string& vertexSource, const std::string& fragmentSource);

// Keeps the binary of a program just linked from the two sources; a cache that cannot be
// written is passed over.
void StoreCachedProgram(GLuint program, const std::string& vertexSource, const std::string& fragmentSource);

// The program of the two sources: from the cache, else made by link() and then kept.
template <typename Link>
GLuint CachedProgram(const std::string& vertexSource, const std::string& fragmentSource, Link link) {
    GLuint program = LoadCachedProgram(vertexSource, fragmentSource);
    if (program) return program;
    program = link();
    if (program) StoreCachedProgram(program, vertexSource, fragmentSource);
    return program;
}

}  // namespace platform
