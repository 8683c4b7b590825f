// DeviceVertexInput.cpp -- the device's vertex input: declarations, vertex and index buffers, streams.
#include "Direct3D9Device.h"

#include "Direct3D9Resources.h"

namespace platform {

HRESULT Direct3DDevice9::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements,
                                                 IDirect3DVertexDeclaration9** result) {
    // The result is set to null before the elements are checked, so a caller sees null on every
    // failure after this point.
    if (!result) return D3DERR_INVALIDCALL;
    *result = nullptr;
    if (!elements) return D3DERR_INVALIDCALL;
    // A null from Create means the elements could not be turned into a declaration, and it is
    // reported as an invalid call.
    VertexDeclaration9* created = VertexDeclaration9::Create(this, elements);
    if (!created) return D3DERR_INVALIDCALL;
    *result = created;
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetVertexDeclaration(IDirect3DVertexDeclaration9* value) {
    VertexDeclaration9* next = static_cast<VertexDeclaration9*>(value);
    // Declarations are compared by pointer, so setting the current one again changes nothing. A
    // null declaration disables every attribute on the next ApplyVertexInput.
    if (next != declaration) {
        declaration = next;
        dirty |= kDirtyDeclaration;
    }
    return D3D_OK;
}

HRESULT Direct3DDevice9::CreateVertexBuffer(UINT length, DWORD, DWORD, D3DPOOL pool,
                                            IDirect3DVertexBuffer9** result, HANDLE*) {
    if (!result) return D3DERR_INVALIDCALL;
    *result = nullptr;
    // Zero-length and scratch-pool buffers are refused. The usage and FVF arguments are ignored.
    if (length == 0 || pool == D3DPOOL_SCRATCH) return D3DERR_INVALIDCALL;
    VertexBuffer9* created = new VertexBuffer9(this, length, pool);
    // A buffer whose GL storage is not valid is released and reported as out of video memory. The
    // result stays null.
    if (!created->Buffer()->Valid()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *result = created;
    return D3D_OK;
}

HRESULT Direct3DDevice9::CreateIndexBuffer(UINT length, DWORD, D3DFORMAT format, D3DPOOL pool,
                                           IDirect3DIndexBuffer9** result, HANDLE*) {
    if (!result) return D3DERR_INVALIDCALL;
    *result = nullptr;
    // Only 16-bit and 32-bit index formats are accepted.
    if (length == 0 || pool == D3DPOOL_SCRATCH || (format != D3DFMT_INDEX16 && format != D3DFMT_INDEX32)) {
        return D3DERR_INVALIDCALL;
    }
    IndexBuffer9* created = new IndexBuffer9(this, length, format, pool);
    if (!created->Buffer()->Valid()) {
        created->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *result = created;
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* data, UINT offset, UINT stride) {
    if (stream >= UINT(kStreamCount)) return D3DERR_INVALIDCALL;
    // A null buffer gives a stream with no buffer, which ApplyVertexInput binds as buffer 0.
    Stream next = {BufferOf(data), offset, stride};
    Stream& current = streams[stream];
    if (next.buffer != current.buffer || next.offset != current.offset || next.stride != current.stride) {
        current = next;
        dirty |= kDirtyStreams;
    }
    return D3D_OK;
}

HRESULT Direct3DDevice9::SetIndices(IDirect3DIndexBuffer9* data) {
    IndexBuffer9* buffer = IndexBufferOf(data);
    GLBuffer* next = buffer ? buffer->Buffer() : nullptr;
    if (next != indices) {
        indices = next;
        // The index type is fixed when the buffer is set. With no index buffer bound it falls back
        // to 16-bit.
        indexType = buffer && buffer->Format() == D3DFMT_INDEX32 ? GL_UNSIGNED_INT : GL_UNSIGNED_SHORT;
        dirty |= kDirtyIndices;
    }
    return D3D_OK;
}

// Called from ApplyState. The base group forces all three parts (attributes, streams and indices)
// to be sent again.
void Direct3DDevice9::ApplyVertexInput() {
    if (dirty & (kDirtyDeclaration | kDirtyBase)) {
        const unsigned wanted = declaration ? declaration->AttributeMask() : 0u;
        // ~0u is set by the base group in ApplyState and means every location gets an explicit
        // enable or disable. Otherwise only changed bits are touched. For example, applied 0b0011
        // and wanted 0b0101 disable location 1, enable location 2 and leave location 0 alone.
        const bool unknown = appliedAttributes == ~0u;
        for (int location = 0; location < kMaxAttributes; ++location) {
            const unsigned bit = 1u << location;
            if (!unknown && (wanted & bit) == (appliedAttributes & bit)) continue;
            if (wanted & bit) glEnableVertexAttribArray(GLuint(location));
            else glDisableVertexAttribArray(GLuint(location));
        }
        appliedAttributes = wanted;
        if (declaration) {
            // Each attribute's format and stream binding are sent again whenever the declaration
            // or base group is dirty.
            for (const VertexDeclaration9::Attribute& a : declaration->Attributes()) {
                glVertexAttribFormat(a.location, a.format.size, a.format.type, a.format.normalized, a.offset);
                glVertexAttribBinding(a.location, a.stream);
            }
        }
    }
    if (dirty & (kDirtyStreams | kDirtyBase)) {
        // Every stream slot is rebound, and empty slots are bound to buffer 0.
        for (int i = 0; i < kStreamCount; ++i) {
            const Stream& s = streams[i];
            glBindVertexBuffer(GLuint(i), s.buffer ? s.buffer->Name() : 0, GLintptr(s.offset), GLsizei(s.stride));
        }
    }
    if (dirty & (kDirtyIndices | kDirtyBase)) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, indices ? indices->Name() : 0);
    }
}

// Clears every stream slot and the index binding that point at this buffer, so the device keeps no
// pointer to it. The dirty bits rebind those slots empty on the next apply.
void Direct3DDevice9::Unbind(const GLBuffer* buffer) {
    for (Stream& s : streams) {
        if (s.buffer == buffer) {
            s = Stream{nullptr, 0, 0};
            dirty |= kDirtyStreams;
        }
    }
    if (indices == buffer) {
        indices = nullptr;
        dirty |= kDirtyIndices;
    }
}

// Clears the current declaration only if it is this one, so a later ApplyVertexInput disables its
// attributes.
void Direct3DDevice9::Unbind(const VertexDeclaration9* value) {
    if (declaration == value) {
        declaration = nullptr;
        dirty |= kDirtyDeclaration;
    }
}

}  // namespace platform
