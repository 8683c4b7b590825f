// Asset.cpp -- entities whose mesh comes from a model file; the shared importer and asset list.
#include "Asset.h"

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <string>

#include "App/App.h"
#include "App/Sound.h"
#include "Effect.h"
#include "Paths.h"
#include "Stats.h"

Assimp::Importer* gImporter = nullptr;
std::vector<Asset*>* gAssets = nullptr;

namespace {

// CalcTangentSpace | JoinIdenticalVertices | Triangulate | SortByPType.
constexpr unsigned kImportFlags = 0x800B;

// 16-bit indices reach vertices 0..65535.
constexpr unsigned kMaxVertices = 65536;

// Why the first mesh of a read scene cannot be drawn as a triangle list, or null when it can.
const char* UndrawableReason(const aiScene* scene) {
    if (scene->mNumMeshes == 0 || !scene->mMeshes || !scene->mMeshes[0]) return "has no mesh";
    const aiMesh* mesh = scene->mMeshes[0];
    if (mesh->mNumVertices == 0 || !mesh->mVertices) return "has no vertices";
    if (!mesh->mNormals) return "has no normals";
    if (mesh->mNumFaces == 0 || !mesh->mFaces) return "has no faces";
    if (mesh->mNumVertices > kMaxVertices) return "has more than 65536 vertices";
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        const aiFace& face = mesh->mFaces[f];
        if (face.mNumIndices != 3 || !face.mIndices) return "has faces that are not triangles";
        for (unsigned j = 0; j < 3; ++j) {
            if (face.mIndices[j] >= mesh->mNumVertices) return "has an index past its vertices";
        }
    }
    return nullptr;
}

// The path for the diagnostic line: bytes outside ASCII show as '?', whatever the locale.
std::wstring Printable(const char* text) {
    std::wstring out;
    for (; *text; ++text) {
        const unsigned char c = static_cast<unsigned char>(*text);
        out += c < 0x80 ? static_cast<wchar_t>(c) : L'?';
    }
    return out;
}

}  // namespace

Asset::Asset(const char* path)
    : Entity(), meshData(nullptr), ownMesh(nullptr), vertices(nullptr), indices(nullptr), scene(nullptr) {
    InitEntityDefaults(this);
    if (!gImporter || !path) return;

    // An unreadable file is no error: the asset simply has nothing to draw.
    scene = gImporter->ReadFile(NativePath(path), kImportFlags);
    if (!scene) return;

    if (const char* reason = UndrawableReason(scene)) {
        DebugPrint(L"game: model %ls %s\n", Printable(path).c_str(), reason);
        return;
    }

    const aiMesh* mesh = scene->mMeshes[0];
    const unsigned vertexCount = mesh->mNumVertices;
    const unsigned faceCount = mesh->mNumFaces;

    vertices = new MeshVertex[vertexCount];
    for (unsigned i = 0; i < vertexCount; ++i) {
        const aiVector3D& p = mesh->mVertices[i];
        const aiVector3D& n = mesh->mNormals[i];
        vertices[i] = MeshVertex{{p.x, p.y, p.z}, {n.x, n.y, n.z}, Color{1.0f, 1.0f, 1.0f, 1.0f}};
    }

    indices = new unsigned short[faceCount * 3];
    for (unsigned f = 0; f < faceCount; ++f) {
        for (unsigned j = 0; j < 3; ++j) {
            indices[f * 3 + j] = static_cast<unsigned short>(mesh->mFaces[f].mIndices[j]);
        }
    }

    // The mesh copies this descriptor; the arrays it points into live as long as the asset,
    // so every re-creation after a device reset fills from them again.
    meshData = new MeshData{MeshVertexElements, D3DPT_TRIANGLELIST, vertices, indices, vertexCount,
                            faceCount, faceCount * 3, "BasicTech"};
    ownMesh = new Mesh(gDevice, *meshData, gEffect);
    this->mesh = ownMesh;

    if (gStats) {
        gStats->triangleCount += static_cast<std::int32_t>(faceCount);
        gStats->vertexCount += static_cast<std::int32_t>(vertexCount);
    }
}
