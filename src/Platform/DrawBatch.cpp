// DrawBatch.cpp -- the arenas of recorded draws and the one GL draw that replays them.
#include "DrawBatch.h"

#include <cstring>
#include <utility>

namespace platform {

namespace {

bool SameLayout(const BatchLayout& a, const BatchLayout& b) {
    // Attributes are compared position by position, so the same attributes listed in another order
    // count as different layouts and do not share a batch.
    if (a.count != b.count || a.stride != b.stride) return false;
    for (unsigned i = 0; i < a.count; ++i) {
        const BatchLayout::Attribute &x = a.attributes[i], &y = b.attributes[i];
        if (x.location != y.location || x.offset != y.offset || x.format.size != y.format.size ||
            x.format.type != y.format.type || x.format.normalized != y.format.normalized) {
            return false;
        }
    }
    return true;
}

// Culling either way reverses into the other; no culling mixes with neither.
bool CullModesMix(DWORD a, DWORD b) { return a == b || (a != D3DCULL_NONE && b != D3DCULL_NONE); }

}  // namespace

// The arenas are allocated once, at fixed sizes. Records take kArenaDraws slots of kMaxRecordSize
// bytes each, so a program's recordSize must not exceed kMaxRecordSize.
DrawBatch::DrawBatch()
    : vertexArena(new unsigned char[kArenaVertexBytes]),
      indexArena(new std::uint16_t[kArenaIndices]),
      drawOfVertex(new std::uint16_t[kArenaVertices]),
      records(new unsigned char[kArenaDraws * kMaxRecordSize]) {}

DrawBatch::~DrawBatch() = default;

bool DrawBatch::Joins(const MergedProgram* next, const BatchLayout& nextLayout, DWORD nextCull) const {
    // An empty batch joins nothing; its first draw has to go through Start, which sets the
    // program, layout and cull mode that later draws are matched against.
    return draws > 0 && next == program && CullModesMix(nextCull, cullMode) && SameLayout(nextLayout, layout);
}

bool DrawBatch::HasRoom(unsigned vertices, unsigned indices) const {
    // The vertex bytes are checked at the current layout's stride, so this is meaningful only
    // after Start or a successful Joins. All four limits must hold before Append, which copies
    // without checking.
    return draws < kArenaDraws && vertexCount + vertices <= kArenaVertices &&
           (vertexCount + vertices) * layout.stride <= kArenaVertexBytes && indexCount + indices <= kArenaIndices;
}

void DrawBatch::Start(MergedProgram* next, const BatchLayout& nextLayout, DWORD nextCull) {
    program = next;
    layout = nextLayout;
    cullMode = nextCull;
    // Only the counts are reset; the old arena contents are overwritten by later Appends.
    draws = vertexCount = indexCount = 0;
}

unsigned char* DrawBatch::Append(const unsigned char* vertices, unsigned count, const std::uint32_t* indices,
                                 unsigned indexTotal, bool reverse) {
    // New vertices go after those already recorded. Each index is rebased by vertexCount into 16
    // bits: with 40 vertices recorded, indices 0,1,2 become 40,41,42.
    std::memcpy(vertexArena.get() + std::size_t(vertexCount) * layout.stride, vertices,
                std::size_t(count) * layout.stride);
    std::uint16_t* out = indexArena.get() + indexCount;
    for (unsigned i = 0; i < indexTotal; ++i) out[i] = std::uint16_t(vertexCount + indices[i]);
    // The same triangles wound the other way: the facing test flips, and the first vertex
    // (the flat colour's) stays first.
    if (reverse) {
        // Each triangle (a,b,c) becomes (a,c,b).
        for (unsigned i = 0; i + 2 < indexTotal; i += 3) std::swap(out[i + 1], out[i + 2]);
    }
    // Every vertex is tagged with its draw's number. The tags are bound as an integer attribute,
    // through which the shader finds that draw's record.
    for (unsigned i = 0; i < count; ++i) drawOfVertex[vertexCount + i] = std::uint16_t(draws);
    // The returned slot is for the caller to fill with the draw's record.
    unsigned char* record = records.get() + std::size_t(draws) * program->recordSize;
    vertexCount += count;
    indexCount += indexTotal;
    ++draws;
    return record;
}

void DrawBatch::CreateGLObjects() {
    glCreateVertexArrays(1, &vertexArray);
    // The buffers hold vertex bytes, indices, draw numbers and records. The element buffer and
    // binding 1 (the draw numbers) are set once here; binding 0 follows the layout.
    buffers[0].Create(kArenaVertexBytes);
    buffers[1].Create(kArenaIndices * sizeof(std::uint16_t));
    buffers[2].Create(kArenaVertices * sizeof(std::uint16_t));
    buffers[3].Create(kArenaDraws * kMaxRecordSize);
    glVertexArrayElementBuffer(vertexArray, buffers[1].Name());
    glVertexArrayVertexBuffer(vertexArray, 1, buffers[2].Name(), 0, sizeof(std::uint16_t));
    // Resetting the applied state, with ~0u matching no location, makes the next ApplyLayout set
    // every attribute.
    appliedLayout = BatchLayout{};
    appliedDrawIndexLocation = ~0u;
    enabledAttributes = 0;
}

void DrawBatch::ApplyLayout() {
    const GLuint drawIndex = program->drawIndexLocation;
    // GL is left alone when both the layout and the program's draw-index location match what was
    // last applied.
    if (SameLayout(layout, appliedLayout) && drawIndex == appliedDrawIndexLocation) return;
    unsigned wanted = 1u << drawIndex;
    for (unsigned i = 0; i < layout.count; ++i) {
        const BatchLayout::Attribute& a = layout.attributes[i];
        glVertexArrayAttribFormat(vertexArray, a.location, a.format.size, a.format.type, a.format.normalized, a.offset);
        glVertexArrayAttribBinding(vertexArray, a.location, 0);
        wanted |= 1u << a.location;
    }
    glVertexArrayAttribIFormat(vertexArray, drawIndex, 1, GL_UNSIGNED_SHORT, 0);
    glVertexArrayAttribBinding(vertexArray, drawIndex, 1);
    // Only the locations whose enabled bit changes are touched.
    for (unsigned location = 0; location < unsigned(kMaxAttributes); ++location) {
        const unsigned bit = 1u << location;
        if ((wanted & bit) == (enabledAttributes & bit)) continue;
        if (wanted & bit) glEnableVertexArrayAttrib(vertexArray, location);
        else glDisableVertexArrayAttrib(vertexArray, location);
    }
    enabledAttributes = wanted;
    glVertexArrayVertexBuffer(vertexArray, 0, buffers[0].Name(), 0, GLsizei(layout.stride));
    appliedLayout = layout;
    appliedDrawIndexLocation = drawIndex;
}

// The members of the recorded records that are not all the first draw's.
unsigned DrawBatch::VaryingMembers() const {
    // The mask of every member; a count of 32 or more takes all bits, because 1u << 32 is
    // undefined. With 3 members the mask is 0b111.
    const unsigned all = program->memberCount >= 32 ? ~0u : (1u << program->memberCount) - 1;
    unsigned varying = 0;
    const unsigned char* first = records.get();
    // Each later record is compared with the first, member by member over memberBegin..memberEnd;
    // the loop stops once every member varies. If two draws differ only in member 1, the result is
    // 0b010.
    for (unsigned d = 1; d < draws && varying != all; ++d) {
        const unsigned char* record = first + std::size_t(d) * program->recordSize;
        for (unsigned m = 0; m < program->memberCount; ++m) {
            const unsigned bit = 1u << m;
            const unsigned begin = program->memberBegin[m];
            if (!(varying & bit) && std::memcmp(first + begin, record + begin, program->memberEnd[m] - begin) != 0) {
                varying |= bit;
            }
        }
    }
    return varying;
}

GLuint DrawBatch::Flush(GLuint callerVertexArray) {
    // An empty batch touches no GL. The GL objects are made at the first flush that has draws.
    if (draws == 0) return 0;
    if (!vertexArray) CreateGLObjects();
    buffers[0].Write(0, GLsizeiptr(vertexCount) * layout.stride, vertexArena.get());
    buffers[1].Write(0, GLsizeiptr(indexCount) * sizeof(std::uint16_t), indexArena.get());
    buffers[2].Write(0, GLsizeiptr(vertexCount) * sizeof(std::uint16_t), drawOfVertex.get());
    buffers[3].Write(0, GLsizeiptr(draws) * program->recordSize, records.get());
    ApplyLayout();
    glBindVertexArray(vertexArray);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffers[3].Name());
    // The program variant is chosen by which members vary across the batch.
    const GLuint name = program->ProgramFor(VaryingMembers());
    glUseProgram(name);
    glDrawElements(GL_TRIANGLES, GLsizei(indexCount), GL_UNSIGNED_SHORT, nullptr);
    // The caller's vertex array is rebound and storage slot 0 is cleared. The program stays bound
    // and its name is returned as the program in use.
    glBindVertexArray(callerVertexArray);
    glBindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, 0);
    // Only the counts are cleared; the program and layout stay, so later draws can still join.
    draws = vertexCount = indexCount = 0;
    return name;
}

void DrawBatch::ReleaseGLObjects() {
    Discard();
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    // With the vertex array zeroed, the next Flush recreates every GL object.
    vertexArray = 0;
    for (StreamedBuffer& b : buffers) b.Release();
}

}  // namespace platform
