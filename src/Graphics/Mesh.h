// Mesh.h -- static indexed geometry on the device, drawn through a technique of the effect.
#pragma once

#include "Color.h"
#include "D3DX9.h"

// The field order and sizes must match the offsets in MeshVertexElements.
struct MeshVertex {
    float position[3];
    float normal[3];
    Color color;
};
// 40 bytes is the stride given to SetStreamSource and the unit of the vertex buffer's length.
static_assert(sizeof(MeshVertex) == 40, "MeshVertex is 40 bytes");

extern const D3DVERTEXELEMENT9 MeshVertexElements[4];

// This is a descriptor over arrays it does not own. For triangle lists, indexCount is 3 ×
// primitiveCount; the cube has 36 = 3 × 12.
struct MeshData {
    const D3DVERTEXELEMENT9* elements;
    D3DPRIMITIVETYPE primitiveType;
    const MeshVertex* vertices;
    const unsigned short* indices;
    unsigned vertexCount;
    // primitiveCount is what DrawIndexedPrimitive draws and what the statistics count as
    // triangles.
    unsigned primitiveCount;
    unsigned indexCount;
    const char* techniqueName;
};

struct Mesh {
    IDirect3DDevice9* device;
    MeshData data;
    IDirect3DVertexDeclaration9* declaration;
    IDirect3DVertexBuffer9* vertexBuffer;
    IDirect3DIndexBuffer9* indexBuffer;
    ID3DXEffect* effect;
    // These handles are filled by CreateDeviceObjects. A null technique stops DrawMesh from
    // drawing.
    D3DXHANDLE technique;
    D3DXHANDLE worldHandle;
    D3DXHANDLE viewHandle;
    D3DXHANDLE projectionHandle;
    D3DXHANDLE lightingHandle;

    // Copies the descriptor and creates the device objects.
    Mesh(IDirect3DDevice9* device, const MeshData& data, ID3DXEffect* effect);
};

extern const MeshVertex CubeVertices[24];
extern const unsigned short CubeIndices[36];
extern const MeshData CubeMeshData;

extern Mesh* gCubeMesh;

void CreateDeviceObjects(Mesh* mesh);
void ReleaseDeviceObjects(Mesh* mesh);
void RestoreDeviceObjects(Mesh* mesh);
void DrawMesh(Mesh* mesh, const D3DXMATRIX* world);
void DeleteMesh(Mesh* mesh);

void CreateCubeMesh();
void ReleaseCubeMesh();
