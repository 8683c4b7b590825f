// GlslProgram.h -- the one way a GL program is made from GLSL: compiled, linked, failures told.
#pragma once

#include <epoxy/gl.h>

#include <string>

namespace platform {

// The program of a vertex and a fragment stage; 0 when a stage fails to compile or the two to
// link. A failure is told on the debugger output, once per call: what it was for, the driver's
// log, and the failing source (both for a link) with its lines numbered, since the log's line
// numbers point into it. The log alone is also left in error when asked for.
GLuint LinkGlslProgram(const char* what, const std::string& vertexSource, const std::string& fragmentSource,
                       std::string* error = nullptr);

}  // namespace platform
