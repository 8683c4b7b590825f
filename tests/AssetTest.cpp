// AssetTest.cpp -- models read into assets: counts, first mesh only, undrawable and unreadable files.
#include <gtest/gtest.h>

#include <assimp/Importer.hpp>
#include <assimp/scene.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "Graphics/Asset.h"
#include "Graphics/Stats.h"
#include "AssetSupport.h"

namespace {

// A unit cube with one smooth normal per corner, so joining identical vertices keeps 8;
// the corners carry colours that the asset must not use.
const char kCubeObj[] =
    "v -1 -1 -1 1 0 0\nv 1 -1 -1 0 1 0\nv 1 1 -1 0 0 1\nv -1 1 -1 1 1 0\n"
    "v -1 -1 1 1 0 1\nv 1 -1 1 0 1 1\nv 1 1 1 0.5 0.5 0.5\nv -1 1 1 0 0 0\n"
    "vn -1 -1 -1\nvn 1 -1 -1\nvn 1 1 -1\nvn -1 1 -1\nvn -1 -1 1\nvn 1 -1 1\nvn 1 1 1\nvn -1 1 1\n"
    "f 1//1 2//2 3//3\nf 1//1 3//3 4//4\nf 5//5 7//7 6//6\nf 5//5 8//8 7//7\n"
    "f 1//1 5//5 6//6\nf 1//1 6//6 2//2\nf 2//2 6//6 7//7\nf 2//2 7//7 3//3\n"
    "f 3//3 7//7 8//8\nf 3//3 8//8 4//4\nf 4//4 8//8 5//5\nf 4//4 5//5 1//1\n";

// Two objects: a single triangle first, then a quad (two triangles).
const char kTwoMeshObj[] =
    "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 0 0\nv 6 0 0\nv 6 1 0\nv 5 1 0\n"
    "vn 0 0 1\n"
    "o first\nf 1//1 2//1 3//1\n"
    "o second\nf 4//1 5//1 6//1 7//1\n";

// Triangle faces without any "vn" lines, so the asset is refused for lacking normals.
const char kNoNormalsObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";

// Only line elements and no normals; the case list expects the missing normals to be the reason
// reported, not the lines.
const char kLinesObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nl 1 2\nl 2 3\n";

// Lines beside a triangle: sorting by primitive type puts the lines in the first mesh.
const char kLinesFirstObj[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 5 5 5\nv 6 5 5\nvn 0 0 1\nl 4 5\nf 1//1 2//1 3//1\n";

// 21,846 separate triangles: 65,538 distinct vertices, two past what 16-bit indices reach.
std::string TooManyVerticesObj() {
    // Each triangle gets three vertices of its own at x = t, so no two can be joined: 3 × 21,846 =
    // 65,538 vertices.
    std::ostringstream out;
    const int triangles = 21846;
    for (int t = 0; t < triangles; ++t) {
        out << "v " << t << " 0 0\nv " << t << " 1 0\nv " << t << " 0 1\n";
    }
    out << "vn 1 0 0\n";
    for (int t = 0; t < triangles; ++t) {
        out << "f " << 3 * t + 1 << "//1 " << 3 * t + 2 << "//1 " << 3 * t + 3 << "//1\n";
    }
    return out.str();
}

// Each test gets a fresh temporary directory, a fresh gImporter and a Stats that gStats points to.
// The Stats counts start at 100 triangles and 200 vertices, so any amount an asset adds or fails
// to add shows up. The previous globals are saved here and restored in TearDown.
class AssetTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/asset-test-XXXXXX";
        // mkdtemp rewrites the XXXXXX in pattern in place, so dir takes the real name only after
        // this check.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        savedImporter = gImporter;
        savedStats = gStats;
        gImporter = new Assimp::Importer();
        stats = Stats{};
        stats.triangleCount = 100;
        stats.vertexCount = 200;
        gStats = &stats;
    }
    void TearDown() override {
        // Deletes only the importer SetUp made, then hands back the one that was there before.
        delete gImporter;
        gImporter = savedImporter;
        gStats = savedStats;
        // The written files go first, since rmdir removes only an empty directory.
        for (const std::string& file : files) std::remove(file.c_str());
        rmdir(dir.c_str());
    }

    std::string Write(const std::string& name, const std::string& text) {
        const std::string path = dir + "/" + name;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before any Asset reads it.
        std::ofstream(path) << text;
        files.push_back(path);
        return path;
    }

    std::string dir;
    std::vector<std::string> files;
    Stats stats{};
    Stats* savedStats = nullptr;
    Assimp::Importer* savedImporter = nullptr;
};

TEST_F(AssetTest, CubeModelFillsItsArraysAndCounts) {
    // On the stack, so FreeAssetParts releases what it holds rather than FreeAsset deleting the
    // record.
    Asset asset(Write("cube.obj", kCubeObj).c_str());

    ASSERT_NE(asset.mesh, nullptr);
    EXPECT_EQ(asset.mesh, asset.ownMesh);
    ASSERT_NE(asset.meshData, nullptr);
    EXPECT_EQ(asset.meshData->vertexCount, 8u);
    EXPECT_EQ(asset.meshData->primitiveCount, 12u);
    EXPECT_EQ(asset.meshData->indexCount, 36u);
    EXPECT_EQ(asset.meshData->primitiveType, D3DPT_TRIANGLELIST);
    EXPECT_STREQ(asset.meshData->techniqueName, "BasicTech");
    EXPECT_EQ(asset.meshData->elements, MeshVertexElements);
    EXPECT_EQ(asset.meshData->vertices, asset.vertices);
    EXPECT_EQ(asset.meshData->indices, asset.indices);
    EXPECT_EQ(asset.ownMesh->data.indexCount, 36u);

    // The cube adds its 12 triangles and 8 vertices to the counts of 100 and 200.
    EXPECT_EQ(stats.triangleCount, 112);
    EXPECT_EQ(stats.vertexCount, 208);

    for (unsigned i = 0; i < 8; ++i) {
        const MeshVertex& v = asset.vertices[i];
        // The OBJ colours are ignored; every vertex comes out opaque white.
        EXPECT_EQ(v.color, (Color{1, 1, 1, 1})) << "vertex " << i;
        // Each corner's smooth normal points the way of its position.
        for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(v.normal[c], v.position[c]) << "vertex " << i;
    }
    // With 8 vertices, every one of the 36 indices must fall in 0..7.
    for (unsigned i = 0; i < 36; ++i) EXPECT_LT(asset.indices[i], 8u);
    FreeAssetParts(&asset);
}

// The ground model read as an asset holds exactly the mesh the four post-processing steps make
// of it (tangents, joined vertices, triangles, sorted by primitive type).
TEST_F(AssetTest, TheGroundModelHoldsTheMeshOfTheFourSteps) {
    const std::string path = GAME_SOURCE_DIR "/res/ground_normals.obj";
    Asset asset(path.c_str());
    Assimp::Importer importer;
    // A second importer, apart from gImporter, reads the same file so assimp's own result is the
    // expected value.
    const aiScene* scene = importer.ReadFile(path, 0x800B);
    ASSERT_NE(scene, nullptr);
    ASSERT_NE(asset.meshData, nullptr);
    const aiMesh* mesh = scene->mMeshes[0];
    // ASSERT rather than EXPECT, because the loops below index the asset's arrays by the scene's
    // counts.
    ASSERT_EQ(asset.meshData->vertexCount, mesh->mNumVertices);
    ASSERT_EQ(asset.meshData->primitiveCount, mesh->mNumFaces);
    for (unsigned i = 0; i < mesh->mNumVertices; ++i) {
        const MeshVertex& v = asset.vertices[i];
        const aiVector3D& p = mesh->mVertices[i];
        const aiVector3D& n = mesh->mNormals[i];
        ASSERT_EQ((std::vector<float>{v.position[0], v.position[1], v.position[2], v.normal[0], v.normal[1],
                                      v.normal[2]}),
                  (std::vector<float>{p.x, p.y, p.z, n.x, n.y, n.z}))
            << "vertex " << i;
    }
    for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
        // Faces are triangles, so face f occupies indices 3f to 3f+2 of the asset's index array.
        for (unsigned j = 0; j < 3; ++j) ASSERT_EQ(asset.indices[f * 3 + j], mesh->mFaces[f].mIndices[j]) << f;
    }
    FreeAssetParts(&asset);
}

TEST_F(AssetTest, OnlyTheFirstMeshOfAFileIsTaken) {
    Asset asset(Write("two.obj", kTwoMeshObj).c_str());

    ASSERT_NE(asset.meshData, nullptr);
    // Only the first object's triangle is counted: 3 vertices and 1 face, so the stats rise to 101
    // and 203.
    EXPECT_EQ(asset.meshData->vertexCount, 3u);
    EXPECT_EQ(asset.meshData->primitiveCount, 1u);
    EXPECT_EQ(stats.triangleCount, 101);
    EXPECT_EQ(stats.vertexCount, 203);
    // The first triangle has x of 0, 1 and 0, so any two of its vertices sum to 0 or 1. A vertex
    // from the second object (x of 5 or 6) would push the sum to 5 or more.
    EXPECT_FLOAT_EQ(asset.vertices[1].position[0] + asset.vertices[2].position[0], 1.0f);
    FreeAssetParts(&asset);
}

TEST_F(AssetTest, ModelsThatCannotBeDrawnGiveAnAssetWithoutAMesh) {
    struct Case {
        const char* name;
        std::string text;
        const char* reason;  // the stderr line's reason; null for none
    };
    // Each case writes its own file; the empty file gives no reason line to check.
    const Case cases[] = {
        {"no_normals.obj", kNoNormalsObj, "has no normals"},
        {"lines.obj", kLinesObj, "has no normals"},
        {"lines_first.obj", kLinesFirstObj, "has faces that are not triangles"},
        {"huge.obj", TooManyVerticesObj(), "has more than 65536 vertices"},
        {"empty.obj", "", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.name, c.text);
        // The reason is written to standard error, so it is captured around the constructor alone.
        testing::internal::CaptureStderr();
        Asset asset(path.c_str());
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(asset.mesh, nullptr);
        EXPECT_EQ(asset.ownMesh, nullptr);
        EXPECT_EQ(asset.meshData, nullptr);
        EXPECT_EQ(asset.vertices, nullptr);
        EXPECT_EQ(asset.indices, nullptr);
        // A refused model adds nothing to the counts.
        EXPECT_EQ(stats.triangleCount, 100);
        EXPECT_EQ(stats.vertexCount, 200);
        if (c.reason) {
            // The whole captured text must be exactly this one line, path included.
            EXPECT_EQ(err, "game: model " + path + " " + c.reason + "\n");
        }
    }
}

TEST_F(AssetTest, MissingFileIsSilentAndHasNoMesh) {
    testing::internal::CaptureStderr();
    // The directory exists but the file does not, so only the read fails.
    Asset asset((dir + "/nothing.obj").c_str());
    const std::string err = testing::internal::GetCapturedStderr();

    EXPECT_EQ(asset.mesh, nullptr);
    EXPECT_EQ(asset.meshData, nullptr);
    EXPECT_EQ(stats.triangleCount, 100);
    EXPECT_EQ(stats.vertexCount, 200);
    // Unlike the refused models, a file that cannot be opened writes no "game: model" line.
    EXPECT_EQ(err.find("game: model"), std::string::npos);
}

TEST_F(AssetTest, BackslashPathsAreReadFromTheWorkingDirectory) {
    Write("cube.obj", kCubeObj);
    char previous[4096];
    ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
    ASSERT_EQ(chdir("/tmp"), 0);
    // substr(5) drops the leading "/tmp/", leaving a path relative to /tmp that uses a backslash
    // as its separator.
    const std::string relative = dir.substr(5) + "\\cube.obj";  // "asset-test-XXXXXX\cube.obj"
    Asset asset(relative.c_str());
    // The old directory is restored before any assertion can end the test early.
    ASSERT_EQ(chdir(previous), 0);

    ASSERT_NE(asset.meshData, nullptr);
    EXPECT_EQ(asset.meshData->vertexCount, 8u);
    FreeAssetParts(&asset);
}

}  // namespace
