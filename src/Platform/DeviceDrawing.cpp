// DeviceDrawing.cpp -- the device's drawing: scenes, clears, and draws made now or recorded to merge.
#include "Direct3D9Device.h"

#include <algorithm>
#include <cstring>

#include "Direct3D9Resources.h"
#include "GLDecode.h"

namespace platform {

HRESULT Direct3DDevice9::BeginScene() {
    if (inScene) return D3DERR_INVALIDCALL;
    inScene = true;
    return D3D_OK;
}

HRESULT Direct3DDevice9::EndScene() {
    FlushDraws();
    if (!inScene) return D3DERR_INVALIDCALL;
    inScene = false;
    return D3D_OK;
}

HRESULT Direct3DDevice9::Clear(DWORD count, const D3DRECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD) {
    FlushDraws();
    if ((count != 0) != (rects != nullptr)) return D3DERR_INVALIDCALL;
    if (lost) return D3D_OK;
    if (dirty & kDirtyBase) ApplyState();
    GLbitfield mask = 0;
    if (flags & D3DCLEAR_TARGET) {
        float rgba[4];
        DecodeColor(color, rgba);
        if (!clearValuesKnown || std::memcmp(rgba, clearColor, sizeof rgba) != 0) {
            glClearColor(rgba[0], rgba[1], rgba[2], rgba[3]);
            std::memcpy(clearColor, rgba, sizeof rgba);
        }
        mask |= GL_COLOR_BUFFER_BIT;
    }
    if (flags & D3DCLEAR_ZBUFFER) {
        if (!clearValuesKnown || z != clearDepth) {
            glClearDepthf(z);
            clearDepth = z;
        }
        // The depth clear ignores D3DRS_ZWRITEENABLE.
        if (!renderStates[D3DRS_ZWRITEENABLE]) {
            glDepthMask(GL_TRUE);
            dirty |= kDirtyDepth;
        }
        mask |= GL_DEPTH_BUFFER_BIT;
    }
    clearValuesKnown = true;
    if (!mask) return D3D_OK;
    if (count == 0) {
        glClear(mask);
        return D3D_OK;
    }
    // Rectangles are in back-buffer pixels from the top-left corner.
    glEnable(GL_SCISSOR_TEST);
    for (DWORD i = 0; i < count; ++i) {
        const D3DRECT& r = rects[i];
        const LONG x1 = std::max<LONG>(r.x1, 0), y1 = std::max<LONG>(r.y1, 0);
        const LONG x2 = std::min<LONG>(r.x2, LONG(backBufferWidth)), y2 = std::min<LONG>(r.y2, LONG(backBufferHeight));
        if (x2 <= x1 || y2 <= y1) continue;
        glScissor(GLint(x1), GLint(LONG(backBufferHeight) - y2), GLsizei(x2 - x1), GLsizei(y2 - y1));
        glClear(mask);
    }
    glDisable(GL_SCISSOR_TEST);
    return D3D_OK;
}

HRESULT Direct3DDevice9::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertexIndex, UINT minVertexIndex,
                                              UINT numVertices, UINT startIndex, UINT primCount) {
    GLenum mode;
    GLsizei count;
    if (!DecodePrimitive(type, primCount, &mode, &count) || !declaration || !indices || !drawProgram) {
        return D3DERR_INVALIDCALL;
    }
    if (lost) return D3D_OK;
    if (!RecordDraw(mode, baseVertexIndex, minVertexIndex, numVertices, startIndex, count)) {
        DrawNow(mode, baseVertexIndex, startIndex, count);
    }
    ++counters.drawCalls;
    counters.primitives += primCount;
    counters.lastDrawCullMode = renderStates[D3DRS_CULLMODE];
    return D3D_OK;
}

void Direct3DDevice9::DrawNow(GLenum mode, INT baseVertexIndex, UINT startIndex, GLsizei count) {
    FlushDraws();
    if (dirty) ApplyState();
    const GLuint program = drawProgram->PrepareForDraw(renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT);
    // A program that could not be made draws nothing: GL's program 0 would draw the raw positions.
    if (!program) return;
    if (program != appliedProgram) {
        glUseProgram(program);
        appliedProgram = program;
    }
    const std::size_t indexSize = indexType == GL_UNSIGNED_INT ? 4 : 2;
    glDrawElementsBaseVertex(mode, count, indexType,
                             reinterpret_cast<const void*>(std::size_t(startIndex) * indexSize), baseVertexIndex);
}

// A small triangle list of one stream, drawn by a program with a merged variant, joins the
// recorded draws: its vertices and indices are copied as they are now, its indices rebased
// into the batch (and reversed where its cull mode is the other one), its globals packed.
bool Direct3DDevice9::RecordDraw(GLenum mode, INT baseVertexIndex, UINT minVertexIndex, UINT numVertices,
                                 UINT startIndex, GLsizei count) {
    const DWORD cull = renderStates[D3DRS_CULLMODE];
    const Stream& stream = streams[0];
    // Merged programs are made from the second frame on: the first frame comes no later for them.
    if (!mergeDraws || !presented || mode != GL_TRIANGLES || numVertices == 0 || numVertices > DrawBatch::kMaxVertices ||
        std::size_t(count) > sizeof rebased / sizeof rebased[0] || !stream.buffer || stream.stride == 0 ||
        stream.buffer->Locked() || indices->Locked() ||
        (cull != D3DCULL_NONE && cull != D3DCULL_CW && cull != D3DCULL_CCW)) {
        return false;
    }
    BatchLayout layout;
    for (const VertexDeclaration9::Attribute& a : declaration->Attributes()) {
        if (a.stream != 0) return false;
        layout.attributes[layout.count++] = BatchLayout::Attribute{a.location, a.offset, a.format};
    }
    layout.stride = stream.stride;
    MergedProgram* merged = drawProgram->MergedVariant(renderStates[D3DRS_SHADEMODE] == D3DSHADE_FLAT);
    if (!merged || (declaration->AttributeMask() & (1u << merged->drawIndexLocation))) return false;

    const long long first = static_cast<long long>(baseVertexIndex) + minVertexIndex;
    const std::size_t vertexBegin = stream.offset + std::size_t(first) * stream.stride;
    const std::size_t vertexBytes = std::size_t(numVertices) * stream.stride;
    const std::size_t indexSize = indexType == GL_UNSIGNED_INT ? 4 : 2;
    const std::size_t indexBegin = std::size_t(startIndex) * indexSize;
    if (first < 0 || vertexBegin + vertexBytes > stream.buffer->Length() ||
        indexBegin + std::size_t(count) * indexSize > indices->Length()) {
        return false;
    }
    // Indices outside the vertex range the draw names: drawn as GL would.
    const unsigned char* indexBytes = indices->Bytes() + indexBegin;
    for (GLsizei i = 0; i < count; ++i) {
        std::uint32_t index;
        if (indexSize == 4) {
            std::memcpy(&index, indexBytes + std::size_t(i) * 4, 4);
        } else {
            std::uint16_t shortIndex;
            std::memcpy(&shortIndex, indexBytes + std::size_t(i) * 2, 2);
            index = shortIndex;
        }
        if (index < minVertexIndex || index - minVertexIndex >= numVertices) return false;
        rebased[i] = index - minVertexIndex;
    }

    if (!batch.Joins(merged, layout, cull) || !batch.HasRoom(numVertices, unsigned(count))) {
        FlushDraws();
        // The batch draws with the state in force now, culling as its first draw.
        if (dirty) ApplyState();
        batch.Start(merged, layout, cull);
        if (!batch.HasRoom(numVertices, unsigned(count))) return false;
    }
    unsigned char* record = batch.Append(stream.buffer->Bytes() + vertexBegin, numVertices, rebased, unsigned(count),
                                         cull != batch.CullMode());
    drawProgram->PackDraw(record);
    return true;
}

void Direct3DDevice9::FlushBatch() {
    // With the window closed the context took the picture with it.
    if (!HasGLContext()) {
        batch.Discard();
        return;
    }
    if (batch.Draws() > 1) ++counters.mergedGLDraws;
    appliedProgram = batch.Flush(vertexArray);
}

}  // namespace platform
