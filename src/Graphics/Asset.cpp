// Asset.cpp -- entities whose mesh comes from a model file; the shared importer and asset list.
#include "Asset.h"

#include <assimp/Importer.hpp>

#include <string>

#include "App/App.h"
#include "DataFile.h"
#include "DebugPrint.h"
#include "Effect.h"
#include "ModelReader.h"
#include "Paths.h"
#include "Stats.h"

Assimp::Importer* gImporter = nullptr;
std::vector<Asset*>* gAssets = nullptr;

Asset::Asset(const char* path)
    : Entity(), meshData(nullptr), ownMesh(nullptr), vertices(nullptr), indices(nullptr) {
    InitEntityDefaults(this);
    if (!gImporter || !path) return;

    // The importer runs in a process of its own (ModelReader.h): a file that crashes it, loops
    // in it or floods it with allocations ends only that process, and the asset has no mesh. An
    // unreadable file is no error: the asset simply has nothing to draw, and one that cannot be
    // used is named on stderr, once.
    const std::string file = NativePath(path);
    const ModelRead read = ReadModel(file);
    if (read.outcome == ModelRead::kRefused) {
        ReportDataFile(file, "open", read.reason);
    } else if (read.outcome == ModelRead::kUnread) {
        ReportDataFile(file, "decode", "not a model file the importer reads");
    } else if (read.outcome == ModelRead::kStopped) {
        DebugPrint(L"game: model %s stopped the importer: its reading process %s\n", path,
                   read.reason);
    } else if (read.outcome == ModelRead::kNotStarted) {
        DebugPrint(L"game: model %s not read: its reading process could not start (%s)\n", path,
                   read.reason);
    } else if (read.outcome == ModelRead::kUndrawable && read.reason) {
        DebugPrint(L"game: model %s %s\n", path, read.reason);
    }
    if (read.outcome != ModelRead::kDrawable) return;
    vertices = read.vertices;
    indices = read.indices;
    const unsigned vertexCount = read.vertexCount;
    const unsigned faceCount = read.faceCount;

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
