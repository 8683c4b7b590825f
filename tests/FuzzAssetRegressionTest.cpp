// FuzzAssetRegressionTest.cpp -- model files of the kinds the fuzzer feeds Asset, kept as fixtures:
// a model that cannot be drawn gives an asset without a mesh, and one that is drawn has only
// indices inside its vertices.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>

#include <assimp/Importer.hpp>

#include "App/App.h"
#include "Graphics/Asset.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "AssetSupport.h"

namespace {

class FuzzAssetRegressionTest : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/fuzz-asset-regression-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        directory = dir;
        gImporter = new Assimp::Importer;
        gDevice = nullptr;
        gEffect = nullptr;
        stats = Stats{};
        gStats = &stats;
    }
    void TearDown() override {
        delete gImporter;
        gImporter = nullptr;
        gStats = nullptr;
        std::remove(path.c_str());
        rmdir(directory.c_str());
    }
    void Write(const std::string& text) {
        path = directory + "/model.obj";
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }

    std::string directory, path;
    Stats stats;
};

TEST_F(FuzzAssetRegressionTest, OddModelsLoadWithoutAMeshOrWithIndicesInRange) {
    struct Case {
        const char* name;
        const char* text;
        bool drawn;
    };
    const Case cases[] = {
        {"indices past the vertices, negative and zero", "v 0 0 0\nv 1 0 0\nf 1 2 70000\nf -5 1 2\nf 0 0 0\n", false},
        {"faces before the vertices they name", "f 1 2 3\nv 0 0 0\nv 1 0 0\nv 0 1 0\n", false},
        {"texture coordinates named but absent", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1/1/1 2/1/1 3/1/1\n", false},
        {"a quad, a line and a point", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4\nl 1 2\np 3\n", false},
        {"a normal of NaNs", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn nan nan nan\nf 1//1 2//1 3//1\n", true},
        {"coordinates beyond a float", "v 1e39 -1e39 0\nv 0 0 0\nv 0 1 0\nvn 0 0 1\nf 1//1 2//1 3//1\n", true},
        {"only a comment", "# nothing here\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Write(c.text);
        stats = Stats{};
        testing::internal::CaptureStderr();
        Asset* asset = new Asset(path.c_str());
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(asset->mesh != nullptr, c.drawn);
        if (asset->mesh) {
            const MeshData& data = *asset->meshData;
            EXPECT_EQ(data.indexCount, data.primitiveCount * 3);
            for (unsigned i = 0; i < data.indexCount; ++i) EXPECT_LT(asset->indices[i], data.vertexCount);
            EXPECT_EQ(stats.triangleCount, static_cast<std::int32_t>(data.primitiveCount));
            EXPECT_EQ(stats.vertexCount, static_cast<std::int32_t>(data.vertexCount));
        } else {
            EXPECT_EQ(stats.triangleCount, 0);
            EXPECT_EQ(stats.vertexCount, 0);
        }
        FreeAsset(asset);
    }
}

}  // namespace
