// DrawBatch.h -- consecutive small draws of one merged program, recorded and drawn as one.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <memory>

#include "StreamedBuffer.h"
#include "EffectCompiler.h"
#include "GLDecode.h"

namespace platform {

// The program that draws the passes of a technique in one GL draw: each vertex carries the
// index of its draw, which picks the draw's globals (and pass) from a storage buffer. It is
// linked once for each set of members its batches read per draw, those that differ within them.
class MergedProgram {
public:
    unsigned recordSize = 0;       // bytes of one draw's globals, the buffer's array stride
    GLuint drawIndexLocation = 0;  // the attribute that carries the draw index
    // The bytes of member i within a record.
    unsigned memberCount = 0;
    unsigned memberBegin[kMaxVaryingMembers] = {};
    unsigned memberEnd[kMaxVaryingMembers] = {};

    // The linked program that reads per draw at least the members of varying (bit i: member i).
    virtual GLuint ProgramFor(unsigned varying) = 0;

protected:
    ~MergedProgram() = default;
};

// The vertex layout of the draws of a batch: one stream.
struct BatchLayout {
    struct Attribute {
        GLuint location;
        GLuint offset;
        AttributeFormat format;
    };
    Attribute attributes[kMaxAttributes];
    unsigned count = 0;
    unsigned stride = 0;
};

// Draws recorded with CPU copies of their vertices and indices, so that the application may
// rewrite its buffers between them; Flush draws them all with one glDrawElements in the
// order recorded. Its arenas are sized once; a draw that does not fit flushes first.
class DrawBatch {
public:
    static constexpr unsigned kMaxVertices = 1024;  // of one draw
    static constexpr unsigned kMaxRecordSize = 256;
    static constexpr unsigned kArenaVertices = 32 * 1024;
    static_assert(kArenaVertices <= 65536, "batch indices are 16-bit");
    static constexpr unsigned kArenaIndices = 128 * 1024;
    static constexpr unsigned kArenaDraws = 2048;
    static constexpr unsigned kArenaVertexBytes = 1536 * 1024;

    DrawBatch();
    ~DrawBatch();
    DrawBatch(const DrawBatch&) = delete;
    DrawBatch& operator=(const DrawBatch&) = delete;

    bool Empty() const { return draws == 0; }
    unsigned Draws() const { return draws; }
    DWORD CullMode() const { return cullMode; }
    // Whether a draw of the program, layout and cull mode joins what is recorded.
    bool Joins(const MergedProgram* program, const BatchLayout& layout, DWORD cullMode) const;
    bool HasRoom(unsigned vertices, unsigned indices) const;
    void Start(MergedProgram* program, const BatchLayout& layout, DWORD cullMode);

    // Appends a draw: vertexCount vertices of layout.stride bytes, and its triangle list's
    // indices already rebased to the draw's first vertex (each < vertexCount), reversed in
    // winding when reverse is set. Returns the draw's globals record to fill.
    unsigned char* Append(const unsigned char* vertices, unsigned vertexCount, const std::uint32_t* indices,
                          unsigned indexCount, bool reverse);

    // Draws what is recorded with the GL state in force, through the batch's own vertex
    // array; the caller's vertex array is bound afterwards. Returns the program left bound.
    GLuint Flush(GLuint callerVertexArray);
    // Forgets what is recorded (device loss with the GL objects gone).
    void Discard() { draws = vertexCount = indexCount = 0; }
    void ReleaseGLObjects();

private:
    void CreateGLObjects();
    unsigned VaryingMembers() const;
    void ApplyLayout();

    std::unique_ptr<unsigned char[]> vertexArena;
    std::unique_ptr<std::uint16_t[]> indexArena;  // every batch has fewer than 65536 vertices
    std::unique_ptr<std::uint16_t[]> drawOfVertex;
    std::unique_ptr<unsigned char[]> records;
    unsigned vertexCount = 0;
    unsigned indexCount = 0;
    unsigned draws = 0;

    MergedProgram* program = nullptr;
    BatchLayout layout;
    DWORD cullMode = 0;

    GLuint vertexArray = 0;
    StreamedBuffer buffers[4];  // vertices, indices, draw indices, records
    BatchLayout appliedLayout;
    GLuint appliedDrawIndexLocation = ~0u;
    unsigned enabledAttributes = 0;
};

}  // namespace platform
