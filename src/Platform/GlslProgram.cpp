// GlslProgram.cpp -- GLSL compiled and linked into a GL program, with failures told in full.
#include "GlslProgram.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "DebugPrint.h"

namespace platform {

namespace {

// The info log of a shader or a program, read with the getters of its kind.
template <typename GetValue, typename GetLog>
std::string InfoLog(GLuint object, GetValue getValue, GetLog getLog) {
    GLint length = 0;
    getValue(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(std::size_t(length > 0 ? length : 1), '\0');
    getLog(object, GLsizei(log.size()), nullptr, &log[0]);
    return log.c_str();
}

// The source with its lines numbered from 1, a few lines to a print so that each stays well
// inside the channel's buffer.
void PrintNumbered(const char* stage, const std::string& source) {
    DebugPrint(L"  %s source:\n", stage);
    constexpr std::size_t kChunk = 2048;
    std::string chunk;
    int line = 1;
    std::size_t begin = 0;
    while (begin < source.size()) {
        std::size_t end = source.find('\n', begin);
        if (end == std::string::npos) end = source.size();
        // A line too long for one print is cut: the number still leads it.
        const std::size_t length = std::min<std::size_t>(end - begin, kChunk);
        char number[16];
        std::snprintf(number, sizeof number, "%4d  ", line++);
        if (!chunk.empty() && chunk.size() + length + sizeof number > kChunk) {
            DebugPrint(L"%s", chunk.c_str());
            chunk.clear();
        }
        chunk.append(number).append(source, begin, length).push_back('\n');
        begin = end + 1;
    }
    if (!chunk.empty()) DebugPrint(L"%s", chunk.c_str());
}

GLuint CompileStage(GLenum type, const std::string& source, std::string* log) {
    const GLuint shader = glCreateShader(type);
    const char* text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint status = GL_FALSE;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status == GL_TRUE) return shader;
    *log = InfoLog(shader, glGetShaderiv, glGetShaderInfoLog);
    glDeleteShader(shader);
    return 0;
}

}  // namespace

GLuint LinkGlslProgram(const char* what, const std::string& vertexSource, const std::string& fragmentSource,
                       std::string* error) {
    std::string log;
    const char* failed = nullptr;
    GLuint program = 0;
    const GLuint vertex = CompileStage(GL_VERTEX_SHADER, vertexSource, &log);
    const GLuint fragment = vertex ? CompileStage(GL_FRAGMENT_SHADER, fragmentSource, &log) : 0;
    if (!vertex) {
        failed = "vertex stage";
    } else if (!fragment) {
        failed = "fragment stage";
    } else {
        program = glCreateProgram();
        glAttachShader(program, vertex);
        glAttachShader(program, fragment);
        glLinkProgram(program);
        glDetachShader(program, vertex);
        glDetachShader(program, fragment);
        GLint status = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &status);
        if (status != GL_TRUE) {
            log = InfoLog(program, glGetProgramiv, glGetProgramInfoLog);
            glDeleteProgram(program);
            program = 0;
            failed = "link";
        }
    }
    if (vertex) glDeleteShader(vertex);
    if (fragment) glDeleteShader(fragment);
    if (program) return program;
    DebugPrint(L"GLSL: %s: %s failed:\n%s\n", what ? what : "program", failed, log.c_str());
    if (!vertex || fragment) PrintNumbered("vertex", vertexSource);
    if (vertex) PrintNumbered("fragment", fragmentSource);
    if (error) *error = std::string(failed) + ": " + log;
    return 0;
}

}  // namespace platform
