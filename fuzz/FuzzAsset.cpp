// FuzzAsset.cpp -- random model files through Asset, with no device: a bad model gives an
// asset without a mesh, never a crash, and a mesh that is made fits its 16-bit indices.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <assimp/DefaultLogger.hpp>
#include <assimp/Importer.hpp>

#include "App/App.h"
#include "Graphics/Asset.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "../tests/AssetSupport.h"

namespace {

std::string gModelPath;
Stats gFuzzStats;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz-asset-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    gModelPath = std::string(dir) + "/model.obj";
    gImporter = new Assimp::Importer;
    gDevice = nullptr;
    gEffect = nullptr;
    gStats = &gFuzzStats;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FILE* file = std::fopen(gModelPath.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    gFuzzStats = Stats{};
    Asset* asset = new Asset(gModelPath.c_str());
    if (asset->mesh) {
        const MeshData& mesh = *asset->meshData;
        if (asset->mesh != asset->ownMesh || !asset->vertices || !asset->indices) std::abort();
        if (mesh.vertexCount == 0 || mesh.vertexCount > 65536) std::abort();
        if (mesh.indexCount != mesh.primitiveCount * 3) std::abort();
        for (unsigned i = 0; i < mesh.indexCount; ++i) {
            if (asset->indices[i] >= mesh.vertexCount) std::abort();
        }
        if (gFuzzStats.triangleCount != static_cast<std::int32_t>(mesh.primitiveCount) ||
            gFuzzStats.vertexCount != static_cast<std::int32_t>(mesh.vertexCount))
            std::abort();
    } else if (gFuzzStats.triangleCount != 0 || gFuzzStats.vertexCount != 0) {
        std::abort();  // an asset without a mesh changes no counter
    }
    FreeAsset(asset);
    gImporter->FreeScene();
    return 0;
}
