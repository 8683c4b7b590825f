// Direct3D9Resources.h -- vertex and index buffers and vertex declarations over GL objects.
#pragma once

#include <epoxy/gl.h>

#include <vector>

#include "StreamedBuffer.h"
#include "D3D9.h"
#include "DeviceChild.h"
#include "Direct3D9Device.h"
#include "GLDecode.h"

namespace platform {

// The GL buffer behind a vertex or index buffer, with a CPU copy of its bytes: a lock hands
// out the copy and the unlock uploads the bytes the locks covered.
class GLBuffer {
public:
    GLBuffer(Direct3DDevice9* device, UINT length, D3DPOOL pool);
    ~GLBuffer();
    bool Valid() const { return storage.Name() != 0; }
    GLuint Name() const { return storage.Name(); }
    UINT Length() const { return length; }
    // The bytes as the last unlock left them (GL holds the same).
    const unsigned char* Bytes() const { return bytes.data(); }
    bool Locked() const { return locks > 0; }
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();

private:
    Direct3DDevice9* device;
    StreamedBuffer storage;
    UINT length;
    D3DPOOL pool;
    std::vector<unsigned char> bytes;
    int locks = 0;
    UINT dirtyBegin = 0;
    UINT dirtyEnd = 0;
};

class VertexBuffer9 final : public DeviceChild<IDirect3DVertexBuffer9, Direct3DDevice9> {
public:
    VertexBuffer9(Direct3DDevice9* device, UINT length, D3DPOOL pool);
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override { return buffer.Lock(offset, size, data, flags); }
    HRESULT Unlock() override { return buffer.Unlock(); }
    GLBuffer* Buffer() { return &buffer; }

private:
    GLBuffer buffer;
};

class IndexBuffer9 final : public DeviceChild<IDirect3DIndexBuffer9, Direct3DDevice9> {
public:
    IndexBuffer9(Direct3DDevice9* device, UINT length, D3DFORMAT format, D3DPOOL pool);
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override { return buffer.Lock(offset, size, data, flags); }
    HRESULT Unlock() override { return buffer.Unlock(); }
    GLBuffer* Buffer() { return &buffer; }
    D3DFORMAT Format() const { return format; }

private:
    D3DFORMAT format;
    GLBuffer buffer;
};

class VertexDeclaration9 final : public DeviceChild<IDirect3DVertexDeclaration9, Direct3DDevice9> {
public:
    struct Attribute {
        GLuint location;
        GLuint stream;
        GLuint offset;
        AttributeFormat format;
    };

    // Null when an element has a type or usage the platform does not draw.
    static VertexDeclaration9* Create(Direct3DDevice9* device, const D3DVERTEXELEMENT9* elements);
    const std::vector<Attribute>& Attributes() const { return attributes; }
    unsigned AttributeMask() const { return attributeMask; }

private:
    explicit VertexDeclaration9(Direct3DDevice9* device) : DeviceChild(device) {}
    ~VertexDeclaration9() override;
    std::vector<Attribute> attributes;
    unsigned attributeMask = 0;
};

// The platform object behind an interface pointer of the device.
GLBuffer* BufferOf(IDirect3DVertexBuffer9* buffer);
IndexBuffer9* IndexBufferOf(IDirect3DIndexBuffer9* buffer);

}  // namespace platform
