// Direct3D9Resources.cpp -- vertex and index buffers and vertex declarations.
#include "Direct3D9Resources.h"

#include <algorithm>


namespace platform {

// The CPU copy starts as length zeroed bytes. A default-pool buffer is counted on the device from
// here until its destructor.
GLBuffer::GLBuffer(Direct3DDevice9* device_, UINT length_, D3DPOOL pool_)
    : device(device_), length(length_), pool(pool_), bytes(length_) {
    storage.Create(GLsizeiptr(length));
    if (pool == D3DPOOL_DEFAULT) device->AddDefaultPoolResource();
}

GLBuffer::~GLBuffer() {
    // Unbinding first leaves the device no stream or index binding that points at this buffer once
    // it is freed.
    device->Unbind(this);
    if (pool == D3DPOOL_DEFAULT) device->RemoveDefaultPoolResource();
}

HRESULT GLBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    if (!data) return D3DERR_INVALIDCALL;
    *data = nullptr;
    // The size is compared with length - offset, not summed with offset, so a huge size cannot
    // wrap past the check. With length 100 and offset 40, size 70 fails (70 > 60), and size 0
    // locks to the end, giving end 100.
    if (offset > length || (size != 0 && size > length - offset)) return D3DERR_INVALIDCALL;
    const UINT end = size == 0 ? length : offset + size;
    if (!(flags & D3DLOCK_READONLY)) {
        // Writable locks widen one span that covers them all until the next upload; begin == end
        // means nothing to upload. Locks [10,20) and [50,60) give [10,60), and the untouched bytes
        // 20..50 are sent too, unchanged.
        if (dirtyBegin == dirtyEnd) {
            dirtyBegin = offset;
            dirtyEnd = end;
        } else {
            dirtyBegin = std::min(dirtyBegin, offset);
            dirtyEnd = std::max(dirtyEnd, end);
        }
    }
    // Locks nest; the range is uploaded only when the count returns to zero.
    ++locks;
    *data = bytes.data() + offset;
    return D3D_OK;
}

HRESULT GLBuffer::Unlock() {
    if (locks == 0) return D3DERR_INVALIDCALL;
    // An Unlock with no lock open is invalid. Read-only locks leave the span empty, so their last
    // Unlock uploads nothing.
    if (--locks > 0 || dirtyBegin == dirtyEnd) return D3D_OK;
    storage.Write(dirtyBegin, dirtyEnd - dirtyBegin, bytes.data() + dirtyBegin);
    dirtyBegin = dirtyEnd = 0;
    return D3D_OK;
}

VertexBuffer9::VertexBuffer9(Direct3DDevice9* device, UINT length, D3DPOOL pool)
    : DeviceChild(device), buffer(device, length, pool) {}

IndexBuffer9::IndexBuffer9(Direct3DDevice9* device, UINT length, D3DFORMAT format_, D3DPOOL pool)
    : DeviceChild(device), format(format_), buffer(device, length, pool) {}

VertexDeclaration9* VertexDeclaration9::Create(Direct3DDevice9* device, const D3DVERTEXELEMENT9* elements) {
    VertexDeclaration9* declaration = new VertexDeclaration9(device);
    // Elements are read up to the one whose Stream is 0xFF. Any element with an unknown usage, a
    // stream of 4 or above, an undecodable type, or a location already taken makes the whole
    // declaration fail.
    for (const D3DVERTEXELEMENT9* element = elements; element->Stream != 0xFF; ++element) {
        Attribute attribute;
        const int location = AttributeLocation(element->Usage, element->UsageIndex);
        if (location < 0 || element->Stream >= 4 || !DecodeDeclType(element->Type, &attribute.format) ||
            (declaration->attributeMask & (1u << location))) {
            // The partly built declaration is released rather than returned, so no half
            // declaration is ever used.
            declaration->Release();
            return nullptr;
        }
        attribute.location = static_cast<GLuint>(location);
        attribute.stream = element->Stream;
        attribute.offset = element->Offset;
        declaration->attributes.push_back(attribute);
        declaration->attributeMask |= 1u << location;
    }
    return declaration;
}

VertexDeclaration9::~VertexDeclaration9() { device->Unbind(this); }

GLBuffer* BufferOf(IDirect3DVertexBuffer9* buffer) {
    // Null maps to null; any other pointer is taken to be a VertexBuffer9.
    return buffer ? static_cast<VertexBuffer9*>(buffer)->Buffer() : nullptr;
}

IndexBuffer9* IndexBufferOf(IDirect3DIndexBuffer9* buffer) { return static_cast<IndexBuffer9*>(buffer); }

}  // namespace platform
