// FuzzAsset.cpp -- random model files of many formats through Asset on a real device: a bad
// model gives an asset without a mesh, never a crash, and a mesh that is made fits its 16-bit
// indices and draws. The first byte of the input picks the file's extension (and with it the
// importer tried first), the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <assimp/Importer.hpp>

#include "App/App.h"
#include "Graphics/Asset.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "../tests/AssetSupport.h"
#include "FuzzGraphics.h"

namespace {

// Indexed by the input's first byte; the seed corpus depends on this order: append only.
const char* const kExtensions[] = {
    "obj", "ply",  "md5mesh", "ogex", "nff", "glb",  "gltf",    "3ds",  "stl",  "off", "dae",  "x",
    "ac",  "ase",  "smd",     "ms3d", "md2", "md3",  "mdl",     "lwo",  "b3d",  "cob", "irrmesh",
    "xgl", "q3o",  "raw",     "ter",  "hmp", "csm",  "bvh",     "ndo",  "x3d",  "amf", "fbx",  "dxf",
    "iqm", "mdc",  "sib",     "3mf",  "blend", "enff", "mesh.xml", "pmx", "3d", "uc",
};
constexpr std::size_t kExtensionCount = sizeof kExtensions / sizeof *kExtensions;

std::string gDirectory;
Stats gFuzzStats;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz-asset-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    gDirectory = dir;
    OpenFuzzGraphics("FuzzAsset");
    gImporter = new Assimp::Importer;
    gStats = &gFuzzStats;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string path = gDirectory + "/model." + kExtensions[data[0] % kExtensionCount];
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    std::fwrite(data + 1, 1, size - 1, file);
    std::fclose(file);

    gFuzzStats = Stats{};
    Asset* asset = new Asset(path.c_str());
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
        if (!asset->ownMesh->vertexBuffer || !asset->ownMesh->indexBuffer) std::abort();
        gDevice->BeginScene();
        RenderEntity(asset);
        gDevice->EndScene();
    } else if (gFuzzStats.triangleCount != 0 || gFuzzStats.vertexCount != 0) {
        std::abort();  // an asset without a mesh changes no counter
    }
    FreeAsset(asset);
    std::remove(path.c_str());
    return 0;
}
