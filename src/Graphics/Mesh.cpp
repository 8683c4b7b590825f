// Mesh.cpp -- meshes on the device and the built-in unit cube.
#include "Mesh.h"

#include "App/App.h"
#include "Effect.h"

#include <cstring>

// One mesh is shared by every cube entity. RenderEntity recolours its vertex buffer before each
// cube is drawn.
Mesh* gCubeMesh = nullptr;

// The offsets follow MeshVertex: 3 floats of position (bytes 0..11), 3 floats of normal (12..23),
// then 4 floats of colour (24..39), making 40 bytes.
const D3DVERTEXELEMENT9 MeshVertexElements[4] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_NORMAL, 0},
    {0, 24, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END(),
};

// Each corner three times, once per face meeting there: the z, y and x face normals.
#define CORNER(x, y, z, r, g, b)                       \
    {{x, y, z}, {0, 0, (z) < 0 ? -1.0f : 1.0f}, {r, g, b, 1}}, \
    {{x, y, z}, {0, (y) < 0 ? -1.0f : 1.0f, 0}, {r, g, b, 1}}, \
    {{x, y, z}, {(x) < 0 ? -1.0f : 1.0f, 0, 0}, {r, g, b, 1}}

// Corner k gives vertices 3k, 3k+1 and 3k+2, with z, y and x normals in that order. The colours
// here are overwritten by RenderEntity's painting at each draw.
const MeshVertex CubeVertices[24] = {
    CORNER(-0.5f, -0.5f, -0.5f, 1, 1, 1),
    CORNER(-0.5f, 0.5f, -0.5f, 0, 0, 0),
    CORNER(0.5f, 0.5f, -0.5f, 255 / 255.0f, 89 / 255.0f, 165 / 255.0f),
    CORNER(0.5f, -0.5f, -0.5f, 168 / 255.0f, 255 / 255.0f, 99 / 255.0f),
    CORNER(-0.5f, -0.5f, 0.5f, 102 / 255.0f, 219 / 255.0f, 255 / 255.0f),
    CORNER(-0.5f, 0.5f, 0.5f, 1, 1, 0),
    CORNER(0.5f, 0.5f, 0.5f, 0, 1, 1),
    CORNER(0.5f, -0.5f, 0.5f, 1, 0, 1),
};

#undef CORNER

// Each face uses the copy of a corner whose normal points out of that face. For z = -0.5, indices
// 0, 3, 6, 9 are 3k for corners 0..3, the z-normal copies of the four corners with z = -0.5.
const unsigned short CubeIndices[36] = {
    0, 3, 6, 0, 6, 9,        // z = -0.5
    12, 18, 15, 12, 21, 18,  // z = 0.5
    14, 5, 2, 14, 17, 5,     // x = -0.5
    11, 8, 20, 11, 20, 23,   // x = 0.5
    4, 16, 19, 4, 19, 7,     // y = 0.5
    13, 1, 10, 13, 10, 22,   // y = -0.5
};

// The cube has 24 vertices, 12 triangles and 36 indices, which is 3 per triangle.
const MeshData CubeMeshData = {
    MeshVertexElements, D3DPT_TRIANGLELIST, CubeVertices, CubeIndices, 24, 12, 36, "BasicTechBlackBorder",
};

// The descriptor is copied, but its vertex and index pointers are not. The arrays they point to
// must outlive the mesh, because CreateDeviceObjects reads them again on every restore.
Mesh::Mesh(IDirect3DDevice9* device_, const MeshData& data_, ID3DXEffect* effect_)
    : device(device_),
      data(data_),
      declaration(nullptr),
      vertexBuffer(nullptr),
      indexBuffer(nullptr),
      effect(effect_),
      technique(nullptr),
      worldHandle(nullptr),
      viewHandle(nullptr),
      projectionHandle(nullptr),
      lightingHandle(nullptr) {
    CreateDeviceObjects(this);
}

void CreateDeviceObjects(Mesh* mesh) {
    IDirect3DDevice9* device = mesh->device;
    const MeshData& data = mesh->data;
    // Each object is created only if it is missing, so a call after ReleaseObjects rebuilds just
    // what was released. A failed creation leaves its pointer null, and DrawMesh then skips the
    // mesh.
    if (device && !mesh->declaration) {
        device->CreateVertexDeclaration(data.elements, &mesh->declaration);
    }
    if (device && !mesh->vertexBuffer) {
        // For the cube this is 24 × 40 = 960 bytes.
        const UINT length = data.vertexCount * sizeof(MeshVertex);
        // D3DPOOL_DEFAULT buffers are lost on a device reset. That is why ReleaseDeviceObjects and
        // RestoreDeviceObjects exist.
        if (SUCCEEDED(device->CreateVertexBuffer(length, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT,
                                                 &mesh->vertexBuffer, nullptr)) &&
            mesh->vertexBuffer) {
            void* bytes = nullptr;
            if (SUCCEEDED(mesh->vertexBuffer->Lock(0, 0, &bytes, 0)) && bytes) {
                std::memcpy(bytes, data.vertices, length);
                mesh->vertexBuffer->Unlock();
            }
        }
    }
    if (device && !mesh->indexBuffer) {
        // Indices are 16-bit, so the cube needs 36 × 2 = 72 bytes.
        const UINT length = data.indexCount * sizeof(unsigned short);
        if (SUCCEEDED(device->CreateIndexBuffer(length, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &mesh->indexBuffer,
                                                nullptr)) &&
            mesh->indexBuffer) {
            void* bytes = nullptr;
            if (SUCCEEDED(mesh->indexBuffer->Lock(0, 0, &bytes, 0)) && bytes) {
                std::memcpy(bytes, data.indices, length);
                mesh->indexBuffer->Unlock();
            }
        }
    }
    // The technique is looked up by the descriptor's name, "BasicTechBlackBorder" for the cube.
    // The four parameter handles are the names DrawMesh sets before each pass.
    if (mesh->effect) {
        mesh->technique = mesh->effect->GetTechniqueByName(data.techniqueName);
        mesh->worldHandle = mesh->effect->GetParameterByName(nullptr, "gW");
        mesh->viewHandle = mesh->effect->GetParameterByName(nullptr, "gV");
        mesh->projectionHandle = mesh->effect->GetParameterByName(nullptr, "gP");
        mesh->lightingHandle = mesh->effect->GetParameterByName(nullptr, "gLighting");
    }
}

namespace {

// Each pointer is nulled after its release, so a second release does nothing and the next
// CreateDeviceObjects sees the object as missing.
void ReleaseObjects(Mesh* mesh) {
    if (mesh->declaration) {
        mesh->declaration->Release();
        mesh->declaration = nullptr;
    }
    if (mesh->vertexBuffer) {
        mesh->vertexBuffer->Release();
        mesh->vertexBuffer = nullptr;
    }
    if (mesh->indexBuffer) {
        mesh->indexBuffer->Release();
        mesh->indexBuffer = nullptr;
    }
}

}  // namespace

void ReleaseDeviceObjects(Mesh* mesh) {
    // The effect is told the device is lost before the buffers go. RestoreDeviceObjects reverses
    // the order: it resets the effect first, then recreates the buffers.
    if (mesh->effect) mesh->effect->OnLostDevice();
    ReleaseObjects(mesh);
}

void RestoreDeviceObjects(Mesh* mesh) {
    if (mesh->effect) mesh->effect->OnResetDevice();
    CreateDeviceObjects(mesh);
}

void DrawMesh(Mesh* mesh, const D3DXMATRIX* world) {
    // Without its device objects or a technique there is nothing to draw.
    if (!mesh->declaration || !mesh->vertexBuffer || !mesh->indexBuffer || !mesh->effect || !mesh->technique) {
        return;
    }
    IDirect3DDevice9* device = mesh->device;
    D3DXMATRIX view;
    D3DXMATRIX projection;
    // View and projection are read back from the device, where ApplyCamera set them.
    device->GetTransform(D3DTS_VIEW, &view);
    device->GetTransform(D3DTS_PROJECTION, &projection);

    device->SetVertexDeclaration(mesh->declaration);
    device->SetStreamSource(0, mesh->vertexBuffer, 0, sizeof(MeshVertex));
    device->SetIndices(mesh->indexBuffer);

    DWORD lighting = 0;
    // The device's lighting render state is passed into the effect as gLighting.
    device->GetRenderState(D3DRS_LIGHTING, &lighting);

    ID3DXEffect* effect = mesh->effect;
    effect->SetTechnique(mesh->technique);
    UINT passes = 0;
    effect->Begin(&passes, 0);
    for (UINT i = 0; i < passes; ++i) {
        effect->BeginPass(i);
        // The matrices are set inside the pass, and CommitChanges makes them apply to the pass
        // already begun.
        effect->SetMatrix(mesh->worldHandle, world);
        effect->SetMatrix(mesh->viewHandle, &view);
        effect->SetMatrix(mesh->projectionHandle, &projection);
        effect->SetBool(mesh->lightingHandle, lighting != 0 ? TRUE : FALSE);
        effect->CommitChanges();
        // This draws primitiveCount primitives from index 0, over vertices 0..vertexCount-1.
        device->DrawIndexedPrimitive(mesh->data.primitiveType, 0, 0, mesh->data.vertexCount, 0,
                                     mesh->data.primitiveCount);
        effect->EndPass();
    }
    effect->End();
}

void DeleteMesh(Mesh* mesh) {
    if (!mesh) return;
    // Only the buffers and declaration are released here; the shared effect is left as it is.
    ReleaseObjects(mesh);
    delete mesh;
}

void CreateCubeMesh() {
    // This uses the global device and effect. If either is null, the mesh has no device objects or
    // no technique, and DrawMesh draws nothing.
    gCubeMesh = new Mesh(gDevice, CubeMeshData, gEffect);
}

void ReleaseCubeMesh() {
    // The mesh itself is kept, so RestoreDeviceObjects can rebuild its device objects after a
    // reset.
    if (gCubeMesh) ReleaseDeviceObjects(gCubeMesh);
}
