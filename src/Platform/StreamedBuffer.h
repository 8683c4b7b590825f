// StreamedBuffer.h -- the one way the layer rewrites a GL buffer's storage from memory.
#pragma once

#include <epoxy/gl.h>

namespace platform {

// A GL buffer whose storage the CPU rewrites while draws made from its last contents may still
// be on their way: the device's vertex and index buffers, the merged draws' four, the sprite
// and text quads.
class StreamedBuffer {
public:
    StreamedBuffer() = default;
    ~StreamedBuffer();
    StreamedBuffer(const StreamedBuffer&) = delete;
    StreamedBuffer& operator=(const StreamedBuffer&) = delete;

    // Makes the buffer with room for capacity bytes; false when GL cannot.
    bool Create(GLsizeiptr capacity);
    // Deletes it (with a GL context to delete it in).
    void Release();
    GLuint Name() const { return name; }

    // Writes size bytes at offset. Past the capacity, the storage first grows (to at least
    // twice its size) and what it held is lost: callers that grow rewrite it whole.
    void Write(GLintptr offset, GLsizeiptr size, const void* data);

private:
    GLuint name = 0;
    GLsizeiptr capacity = 0;
};

}  // namespace platform
