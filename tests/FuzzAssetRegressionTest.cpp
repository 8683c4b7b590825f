// FuzzAssetRegressionTest.cpp -- model files of the kinds the fuzzer feeds Asset, kept as fixtures:
// a model that cannot be drawn gives an asset without a mesh, and one that is drawn has only
// indices inside its vertices.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <cstdio>
#include <string>

#include <assimp/Importer.hpp>

#include "App/App.h"
#include "Graphics/Asset.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "AssetSupport.h"
#include "BoundedChild.h"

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

namespace {

// Each file of tests/hostile-models (written by its make.py) lies about its counts, indices or
// references. Read in a child with room for two gigabytes more, each must give an asset without
// a mesh, or one whose indices stay inside its vertices, within seconds and inside the 512 MB
// the importer may take.
TEST(HostileModelTest, LyingModelFilesGiveNoMeshWithinTimeAndMemory) {
    const std::string directory = GAME_SOURCE_DIR "/tests/hostile-models";
    std::vector<std::string> names;
    if (DIR* dir = opendir(directory.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name[0] != '.' && name != "make.py") names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    ASSERT_GE(names.size(), 20u);
    for (const std::string& name : names) {
        const std::string path = directory + "/" + name;
        const ChildOutcome outcome = RunBounded(
            [&path] {
                gImporter = new Assimp::Importer;
                gDevice = nullptr;
                gEffect = nullptr;
                Stats stats{};
                gStats = &stats;
                LimitAddressSpaceAbove(std::uint64_t(2) << 30);
                std::freopen("/dev/null", "w", stderr);
                // Its reading process, reaped, adds its peak to this one's.
                Asset asset(path.c_str());
                if (!asset.mesh) return 0;
                const MeshData& data = *asset.meshData;
                for (unsigned i = 0; i < data.indexCount; ++i) {
                    if (asset.indices[i] >= data.vertexCount) return 3;
                }
                return 0;
            },
            0, 15);
        EXPECT_TRUE(outcome.Succeeded()) << name << ": " << outcome.Describe();
        if (kResidentMemoryIsMeaningful) {
            EXPECT_LT(outcome.peakKilobytes, 512L << 10) << name;
        }
    }
}

}  // namespace
