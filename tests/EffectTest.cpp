// EffectTest.cpp -- the effect: its technique blocks, compile errors, lighting arithmetic and parameters.
#include <gtest/gtest.h>

#include <epoxy/glx.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "App/App.h"
#include "EffectCompiler.h"
#include "EffectParser.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "GraphicsFixture.h"
#include "DeviceDiagnostics.h"
#include "Resources.h"

namespace {

// Reads the embedded effect resource as text; when the resource is not found it yields an empty
// string, which the first test rejects before parsing.
std::string EffectSource() {
    const EmbeddedResource* resource = FindEmbeddedResource(kEffectResourceId);
    return resource ? std::string(reinterpret_cast<const char*>(resource->data), resource->size) : std::string();
}

// Parsing pulls each technique block out of the source in place. The techniques come back as
// descriptions, and the text left behind must still line up with the original byte for byte in
// length and line count.
TEST(EffectTechniques, TheGameEffectHasItsTwoTechniquesAndKeepsItsLines) {
    std::string source = EffectSource();
    ASSERT_FALSE(source.empty());
    // Kept because ParseEffectTechniques rewrites `source`, and the checks at the end compare the
    // rewritten text with this copy.
    const std::string original = source;
    std::vector<platform::EffectTechniqueDesc> techniques;
    std::string error;
    ASSERT_TRUE(platform::ParseEffectTechniques(&source, &techniques, &error)) << error;

    ASSERT_EQ(techniques.size(), 2u);
    EXPECT_EQ(techniques[0].name, "BasicTech");
    ASSERT_EQ(techniques[0].passes.size(), 1u);
    EXPECT_EQ(techniques[1].name, "BasicTechBlackBorder");
    ASSERT_EQ(techniques[1].passes.size(), 2u);
    // Each row holds a reference into `techniques`, so the table is only valid while that vector
    // is alive and unchanged.
    struct Expected {
        const platform::EffectPassDesc& pass;
        const char* name;
        DWORD cull;
        const char* vertexShader;
    } expected[] = {
        {techniques[0].passes[0], "P0", D3DCULL_CCW, "VS"},
        {techniques[1].passes[0], "P0", D3DCULL_CCW, "VS"},
        {techniques[1].passes[1], "P1", D3DCULL_CW, "VS_BLACK_BORDER"},
    };
    for (const Expected& e : expected) {
        EXPECT_EQ(e.pass.name, e.name);
        ASSERT_EQ(e.pass.states.size(), 1u) << e.name;
        EXPECT_EQ(e.pass.states[0].first, D3DRS_CULLMODE);
        EXPECT_EQ(e.pass.states[0].second, e.cull);
        EXPECT_EQ(e.pass.vertexShader, e.vertexShader);
        EXPECT_EQ(e.pass.pixelShader, "PS");
    }
    // What is left compiles as plain HLSL, and its line numbers are the source's.
    EXPECT_EQ(source.find("technique"), std::string::npos);
    // With "technique" gone and the length unchanged, the blocks were overwritten rather than cut
    // out. An equal newline count on the next line means compiler errors in the remaining HLSL
    // still name the source's own lines.
    EXPECT_EQ(source.size(), original.size());
    EXPECT_EQ(std::count(source.begin(), source.end(), '\n'), std::count(original.begin(), original.end(), '\n'));
}

// For every entry point the game effect uses, a precompiled module must exist under the key built
// from source, entry, stage and defines text. Its words must equal those of a fresh compile of the
// same stripped source.
TEST(EffectTechniques, TheGameEffectsEntryPointsComeCompiledAsTheCompilerMakesThem) {
    std::string source = EffectSource();
    std::vector<platform::EffectTechniqueDesc> techniques;
    std::string error;
    ASSERT_TRUE(platform::ParseEffectTechniques(&source, &techniques, &error)) << error;
    using platform::ShaderStage;
    const std::pair<const char*, ShaderStage> entries[] = {
        {"VS", ShaderStage::Vertex}, {"VS_BLACK_BORDER", ShaderStage::Vertex}, {"PS", ShaderStage::Pixel}};
    for (const auto& entry : entries) {
        const platform::PrecompiledShader* ready =
            platform::FindPrecompiledShader(platform::ShaderKey(source, entry.first, entry.second, ""));
        ASSERT_NE(ready, nullptr) << entry.first;
        std::vector<std::uint32_t> fresh;
        // The fresh compile goes through the same CompileEntryPoint the precompiling side is
        // compared against, so any drift between the two shows here as unequal word vectors.
        ASSERT_TRUE(platform::CompileEntryPoint(source, entry.first, entry.second, nullptr, &fresh, &error, false));
        EXPECT_TRUE(std::vector<std::uint32_t>(ready->words, ready->words + ready->count) == fresh) << entry.first;
    }
    // Anything else is compiled afresh.
    const D3DXMACRO defines[] = {{"UNUSED", "1"}, {nullptr, nullptr}};
    // A defines list, even one nothing reads, changes the key, so no precompiled module is found.
    EXPECT_EQ(platform::FindPrecompiledShader(
                  platform::ShaderKey(source, "VS", ShaderStage::Vertex, platform::DefinesText(defines))),
              nullptr);
    // One trailing space in the source is enough to miss the table, so the key covers the whole
    // source text.
    EXPECT_EQ(platform::FindPrecompiledShader(platform::ShaderKey(source + " ", "VS", ShaderStage::Vertex, "")),
              nullptr);
    // The stage is part of the key: the vertex entry "VS" asked for as a pixel shader has no
    // entry.
    EXPECT_EQ(platform::FindPrecompiledShader(platform::ShaderKey(source, "VS", ShaderStage::Pixel, "")), nullptr);
}

// One vertex entry runs the pass the selector names, where the passes share a pixel entry and
// their vertex entries one signature; the game's techniques come compiled with it.
TEST(EffectTechniques, PassesMergeIntoOneVertexEntryWhenTheirShadersAllowIt) {
    using platform::EffectPassDesc;
    // A and B share a signature and differ only in a constant and in spacing ("I  i"). C adds a
    // NORMAL0 input. D and E return through out parameters. P and Q are two different pixel
    // entries.
    const std::string shaders =
        "struct I { float3 p : POSITION0; };\nstruct O { float4 p : POSITION0; };\n"
        "O A(I i) { O o; o.p = float4(i.p, 1); return o; }\nO B(I  i) { O o; o.p = float4(i.p, 2); return o; }\n"
        "O C(I i, float3 n : NORMAL0) { O o; o.p = float4(n, 1); return o; }\n"
        "void D(I i, out float4 p : POSITION0) { p = float4(i.p, 1); }\n"
        "void E(I i, out float4 p : POSITION0) { p = float4(i.p, 3); }\n"
        "float4 P(float4 c : COLOR0) : COLOR0 { return c; }\nfloat4 Q(float4 c : COLOR0) : COLOR0 { return 1; }\n";
    // Each case is a technique's passes and whether MergedVertexSource is expected to combine
    // their vertex entries. A paired with D fails, so a returned struct and out parameters count
    // as different signatures.
    const struct {
        std::vector<EffectPassDesc> passes;
        bool merges;
    } cases[] = {
        {{{"P0", {}, "A", "P"}, {"P1", {}, "B", "P"}}, true},
        {{{"P0", {}, "D", "P"}, {"P1", {}, "E", "P"}}, true},
        {{{"P0", {}, "A", "P"}}, true},
        {{{"P0", {}, "A", "P"}, {"P1", {}, "C", "P"}}, false},  // another signature
        {{{"P0", {}, "A", "P"}, {"P1", {}, "D", "P"}}, false},
        {{{"P0", {}, "A", "P"}, {"P1", {}, "B", "Q"}}, false},  // another pixel entry
        {{{"P0", {}, "A", "P"}, {"P1", {}, "Missing", "P"}}, false},
    };
    for (const auto& c : cases) {
        const platform::EffectTechniqueDesc technique{"T", c.passes};
        std::string merged, error;
        // On success the merged text lands in `merged`. The failing message names the last pass's
        // vertex entry, which is the one that differs in each case.
        ASSERT_EQ(platform::MergedVertexSource(shaders, technique, {}, &merged), c.merges)
            << c.passes.back().vertexShader;
        // Cases that do not merge produce no source to compile, so only successful merges are
        // compiled below.
        if (!c.merges) continue;
        std::vector<std::uint32_t> spirv;
        EXPECT_TRUE(platform::CompileEntryPoint(merged, platform::kMergedVertexEntry, platform::ShaderStage::Vertex,
                                                nullptr, &spirv, &error, false))
            << error << merged;
    }

    // The second half repeats the merge for the game's own techniques, this time through
    // MergedTechniqueSource with the globals each pass reads, and checks the result has a
    // precompiled module.
    std::string source = EffectSource();
    std::vector<platform::EffectTechniqueDesc> techniques;
    std::string error;
    ASSERT_TRUE(platform::ParseEffectTechniques(&source, &techniques, &error)) << error;
    for (const platform::EffectTechniqueDesc& technique : techniques) {
        // The globals the passes' entries read, as the effect finds them.
        const auto globalsOf = [&](std::size_t index, platform::PassGlobals* globals) {
            const platform::EffectPassDesc& pass = technique.passes[index];
            std::vector<std::uint32_t> vertex, pixel;
            std::string glsl;
            return platform::CompileEntryPoint(source, pass.vertexShader, platform::ShaderStage::Vertex, nullptr,
                                               &vertex, &error) &&
                   platform::TranslateToGlsl(vertex, platform::ShaderStage::Vertex, true, &glsl, &globals->vertex,
                                             &error) &&
                   platform::CompileEntryPoint(source, pass.pixelShader, platform::ShaderStage::Pixel, nullptr, &pixel,
                                               &error) &&
                   platform::TranslateToGlsl(pixel, platform::ShaderStage::Pixel, true, &glsl, &globals->pixel, &error);
        };
        std::string merged;
        // The callback is handed to MergedTechniqueSource, which decides from the globals it
        // reports whether and how the passes merge.
        ASSERT_TRUE(platform::MergedTechniqueSource(source, technique, globalsOf, &merged)) << technique.name << error;
        EXPECT_NE(platform::FindPrecompiledShader(
                      platform::ShaderKey(merged, platform::kMergedVertexEntry, platform::ShaderStage::Vertex, "")),
                  nullptr)
            << technique.name;
    }
}

// A block comment hides what it holds, techniques included.
TEST(EffectTechniques, BlockCommentsHideTechniques) {
    // The commented-out block would yield a technique with an empty pass, which the parser
    // otherwise rejects, so parsing succeeding with one technique shows the comment was skipped.
    std::string source = "/* technique Hidden { pass P { } } */\ntechnique Shown { pass P0 { VertexShader = compile vs_2_0 "
                         "A(); PixelShader = compile ps_2_0 B(); } }\n";
    std::vector<platform::EffectTechniqueDesc> techniques;
    std::string error;
    ASSERT_TRUE(platform::ParseEffectTechniques(&source, &techniques, &error)) << error;
    ASSERT_EQ(techniques.size(), 1u);
    EXPECT_EQ(techniques[0].name, "Shown");
}

TEST(EffectTechniques, MalformedBlocksAreReportedWithTheirLine) {
    struct Case {
        const char* source;
        const char* message;
    } cases[] = {
        {"technique T {\n pass P { CullMode = SIDEWAYS; VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }",
         "line 2: unknown value 'SIDEWAYS'"},
        {"technique T {\n\n pass P { Wobble = 1; } }", "line 3: unsupported pass state 'Wobble'"},
        {"technique T { pass P { CullMode = CW; } }", "needs a vertex and a pixel shader"},
        {"technique T { }", "has no pass"},
        {"technique T { pass P { VertexShader = compile vs_2_0 VS(true); } }", "arguments are not supported"},
        {"technique T { pass P {", "unterminated"},
    };
    for (const Case& c : cases) {
        std::string source = c.source;
        std::vector<platform::EffectTechniqueDesc> techniques;
        std::string error;
        EXPECT_FALSE(platform::ParseEffectTechniques(&source, &techniques, &error)) << c.source;
        // Only a substring is matched, so the message may carry more context, such as the
        // technique or pass name, around it.
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
}

// Drawing tests need a graphics device; without one OpenGraphics fails and each test is skipped
// rather than failed.
class EffectDraw : public ::testing::Test {
protected:
    void SetUp() override {
        if (!OpenGraphics()) GTEST_SKIP() << "no display";
    }
};

// Three ways to fail: an HLSL syntax error, a technique naming an entry point the source lacks,
// and a pass whose state lacks its ';'. Each must fail, null the effect pointer and hand back an
// error buffer.
TEST_F(EffectDraw, ASourceThatDoesNotCompileMakesNoEffectAndAnErrorBufferOfItsOwn) {
    const std::string valid = EffectSource();
    struct Case {
        std::string source;
        const char* message;
    } cases[] = {
        {"float4 PS(float4 c : COLOR0) : COLOR0 { return c }\n"
         "technique T { pass P { VertexShader = compile vs_2_0 PS(); PixelShader = compile ps_2_0 PS(); } }",
         "error"},
        {valid + "\ntechnique Extra { pass P { VertexShader = compile vs_2_0 NoSuchEntry(); "
                 "PixelShader = compile ps_2_0 PS(); } }",
         "NoSuchEntry"},
        {valid + "\ntechnique Extra { pass P { Cullmode = 7 } }", "expected ';'"},
    };
    for (const Case& c : cases) {
        // A non-null sentinel, so the check below proves the failing call writes nullptr rather
        // than leaving the pointer alone.
        ID3DXEffect* effect = reinterpret_cast<ID3DXEffect*>(1);
        ID3DXBuffer* errors = nullptr;
        const HRESULT result = D3DXCreateEffect(gDevice, c.source.data(), UINT(c.source.size()), nullptr, nullptr,
                                                0, nullptr, &effect, &errors);
        EXPECT_TRUE(FAILED(result));
        EXPECT_EQ(effect, nullptr);
        ASSERT_NE(errors, nullptr);
        const std::string text = static_cast<const char*>(errors->GetBufferPointer());
        EXPECT_NE(text.find(c.message), std::string::npos) << text;
        // The buffer lives while a reference is left: its text reads the same after one goes.
        EXPECT_EQ(errors->AddRef(), 2u);
        EXPECT_EQ(errors->Release(), 1u);
        // The text is read again after one of the two references was dropped; the final Release
        // then frees it.
        EXPECT_EQ(static_cast<const char*>(errors->GetBufferPointer()), text);
        EXPECT_EQ(errors->Release(), 0u);
    }
}

// A define renaming PS leaves the technique naming an entry that no longer exists. Creation must
// fail even though the plain source has precompiled entries, because the defines text changes the
// lookup key.
TEST_F(EffectDraw, DefinesReachTheCompilerThoughTheSourceCameCompiled) {
    const std::string source = EffectSource();
    const D3DXMACRO renamed[] = {{"PS", "Renamed"}, {nullptr, nullptr}};
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    // The error buffer is optional here, so it is released only if one came back.
    EXPECT_TRUE(FAILED(D3DXCreateEffect(gDevice, source.data(), UINT(source.size()), renamed, nullptr, 0, nullptr,
                                        &effect, &errors)))
        << "no entry point PS is left";
    EXPECT_EQ(effect, nullptr);
    if (errors) errors->Release();
    // Passing nullptr for the error buffer is accepted when creation succeeds.
    ASSERT_EQ(D3DXCreateEffect(gDevice, source.data(), UINT(source.size()), nullptr, nullptr, 0, nullptr, &effect,
                               nullptr),
              D3D_OK);
    effect->Release();
}

// The entry points, the merged ones included, come compiled: the precompiling tool and the
// effect agree on every source they key them by.
TEST_F(EffectDraw, TheGameEffectIsMadeWithoutStartingTheHlslCompiler) {
    // The counter of HLSL compiler starts must not move while the game effect is created from its
    // resource, so every entry, merged ones included, was found precompiled.
    const unsigned before = platform::HlslCompilerStarts();
    ID3DXEffect* effect = nullptr;
    ASSERT_EQ(D3DXCreateEffectFromResourceW(gDevice, nullptr, MAKEINTRESOURCE(kEffectResourceId), nullptr, nullptr, 0,
                                            nullptr, &effect, nullptr),
              D3D_OK);
    effect->Release();
    EXPECT_EQ(platform::HlslCompilerStarts(), before);
}

// `gEffect` is the shared game effect. ParticleTech is not one of its techniques, so looking it up
// yields nullptr.
TEST_F(EffectDraw, NamesFindTechniquesAndParameters) {
    EXPECT_NE(gEffect->GetTechniqueByName("BasicTech"), nullptr);
    EXPECT_NE(gEffect->GetTechniqueByName("BasicTechBlackBorder"), nullptr);
    EXPECT_EQ(gEffect->GetTechniqueByName("ParticleTech"), nullptr);
    for (const char* name : {"gW", "gV", "gP", "gLighting"}) {
        EXPECT_NE(gEffect->GetParameterByName(nullptr, name), nullptr) << name;
    }
    EXPECT_EQ(gEffect->GetParameterByName(nullptr, "gNothing"), nullptr);
    // A parameter takes only values of its own shape.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // gLighting is a bool (set with SetBool elsewhere), so a matrix is refused. gW is a matrix, so
    // a bool is refused. A null handle is refused outright.
    EXPECT_EQ(gEffect->SetMatrix(gEffect->GetParameterByName(nullptr, "gLighting"), &identity), D3DERR_INVALIDCALL);
    EXPECT_EQ(gEffect->SetBool(gEffect->GetParameterByName(nullptr, "gW"), TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(gEffect->SetMatrix(nullptr, &identity), D3DERR_INVALIDCALL);
}

// One quad in the plane z = z0 (its first vertex at (x0, y0, z0)), drawn with BasicTech and
// seen head-on from 30 units in front of where the lit pass draws it.
struct Quad {
    // Four corners of a 20 by 20 square in the plane z = first.z, all sharing one normal and
    // colour.
    MeshVertex vertices[4];
    unsigned short indices[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};  // both windings: one always faces us
    MeshData data;
    Mesh* mesh;

    // Besides building the mesh, the constructor sets the device's view and projection. Later code
    // reads these back with GetTransform, so a Quad must be made before such reads.
    Quad(const D3DXVECTOR3& first, const D3DXVECTOR3& normal, const Color& color) {
        // Corner offsets in x and y, in order (0,0), (0,20), (20,20), (20,0).
        const float offsets[4][2] = {{0, 0}, {0, 20}, {20, 20}, {20, 0}};
        for (int i = 0; i < 4; ++i) {
            vertices[i] = MeshVertex{{first.x + offsets[i][0], first.y + offsets[i][1], first.z},
                                     {normal.x, normal.y, normal.z},
                                     color};
        }
        data = MeshData{MeshVertexElements, D3DPT_TRIANGLELIST, vertices, indices, 4, 4, 12, "BasicTech"};
        // The mesh uses the shared effect and is freed by the destructor through DeleteMesh.
        mesh = new Mesh(gDevice, data, gEffect);
        // For first = (100, 100, -250) the target is (99, 99, -225) and the eye is (99, 99, -255),
        // 30 units in front of it.
        const D3DXVECTOR3 centre = (first + D3DXVECTOR3(10, 10, 0)) * 0.9f;
        const D3DXVECTOR3 eye = centre + D3DXVECTOR3(0, 0, -30), up(0, 1, 0);
        D3DXMATRIX view, projection;
        D3DXMatrixLookAtLH(&view, &eye, &centre, &up);
        // A 45-degree field of view, aspect 1.6 and depth range 1 to 100, so the quad 30 units
        // away lies well inside it.
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 1.6f, 1.0f, 100.0f);
        gDevice->SetTransform(D3DTS_VIEW, &view);
        gDevice->SetTransform(D3DTS_PROJECTION, &projection);
    }
    ~Quad() { DeleteMesh(mesh); }
};

// Clears to opaque black with depth 1, draws the mesh with the given world matrix through its
// technique, and returns the pixel at (640, 400).
std::uint32_t DrawAndReadCentre(Mesh* mesh, const D3DXMATRIX& world) {
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    gDevice->BeginScene();
    DrawMesh(mesh, &world);
    gDevice->EndScene();
    return PixelAt(ReadBack(), 640, 400);
}

// Each case draws one lit or unlit quad and compares the centre's three channels with the expected
// fractions, within one step of 255. Ambient alone gives 50 per channel.
TEST_F(EffectDraw, PointLightArithmetic) {
    const D3DXVECTOR3 towardsLight(0, 0, 1), away(0, 0, -1), sixtyDegrees(0, 0.8660254f, 0.5f);
    const float ambient = 50 / 255.0f;
    struct Case {
        const char* name;
        D3DXVECTOR3 first;  // 150 units in front of the light (100, 100, -100) unless said
        D3DXVECTOR3 normal;
        Color color;
        BOOL lighting;
        float expected[3];     // over black, after blending with the output alpha
        float worldScale = 1;  // every diagonal entry of the world matrix, w included
    } cases[] = {
        {"head-on at 150", {100, 100, -250}, towardsLight, {1, 1, 1, 1}, TRUE,
         {ambient + 0.5f, ambient + 0.5f, ambient + 0.5f}},
        {"turned away", {100, 100, -250}, away, {1, 1, 1, 1}, TRUE, {ambient, ambient, ambient}},
        {"beyond the range", {100, 100, -1101}, towardsLight, {1, 1, 1, 1}, TRUE, {ambient, ambient, ambient}},
        {"at the range", {100, 100, -1100}, towardsLight, {1, 1, 1, 1}, TRUE,
         {ambient + 1 / 10.5f, ambient + 1 / 10.5f, ambient + 1 / 10.5f}},
        {"at 60 degrees", {100, 100, -250}, sixtyDegrees, {1, 1, 1, 1}, TRUE,
         {ambient + 0.25f, ambient + 0.25f, ambient + 0.25f}},
        // At distance 50 the attenuation is 1: c * (ambient + c), clamped to 1.
        {"coloured at 50", {100, 100, -150}, towardsLight, {1, 0.5f, 0.25f, 1}, TRUE,
         {1.0f, 0.5f * (ambient + 0.5f), 0.25f * (ambient + 0.25f)}},
        {"lighting off", {100, 100, -250}, towardsLight, {1, 0.5f, 0.25f, 1}, FALSE,
         {ambient, 0.5f * ambient, 0.25f * ambient}},
        // The light's alpha adds to the ambient's: 2 * 0.25 with the light, the vertex's own without.
        {"translucent", {100, 100, -250}, towardsLight, {1, 1, 1, 0.25f}, TRUE,
         {(ambient + 0.5f) * 0.5f, (ambient + 0.5f) * 0.5f, (ambient + 0.5f) * 0.5f}},
        {"translucent, lighting off", {100, 100, -250}, towardsLight, {1, 1, 1, 0.25f}, FALSE,
         {ambient * 0.25f, ambient * 0.25f, ambient * 0.25f}},
        // A normal of length 0 normalises to not-a-number: the light's magenta.
        {"no normal", {100, 100, -250}, {0, 0, 0}, {1, 1, 1, 1}, TRUE, {1.0f, ambient, 1.0f}},
        // Lit 150 units from the light once scaled, but the distance is taken over all four
        // components, and w differs by 1023: beyond the range.
        {"w counts in the distance", {100 / 1024.0f, 100 / 1024.0f, -250 / 1024.0f}, towardsLight, {1, 1, 1, 1},
         TRUE, {ambient, ambient, ambient}, 1024},
    };
    // The expected values fit an attenuation of 1 / (0.5 + 0.01 d) up to a range of 1000. At d =
    // 150 that is 0.5, so 50 + 127.5 ≈ 178. At d = 1000 it is 1 / 10.5, about 24 more. At d = 1001
    // it is ambient only. At 60 degrees the cosine halves the 0.5 to 0.25.
    for (const Case& c : cases) {
        Quad quad(c.first, c.normal, c.color);
        D3DXMATRIX world;
        // D3DXMatrixScaling leaves _44 at 1, so the next line scales w too; only the last case
        // uses a scale other than 1.
        D3DXMatrixScaling(&world, c.worldScale, c.worldScale, c.worldScale);
        world._44 = c.worldScale;
        gDevice->SetRenderState(D3DRS_LIGHTING, c.lighting);
        const std::uint32_t pixel = DrawAndReadCentre(quad.mesh, world);
        const int channels[3] = {Red(pixel), Green(pixel), Blue(pixel)};
        for (int i = 0; i < 3; ++i) {
            // A tolerance of 1 absorbs rounding between the shader's float result and the 8-bit
            // back buffer.
            EXPECT_NEAR(channels[i], c.expected[i] * 255.0f, 1.0f) << c.name << " channel " << i;
        }
    }
    // The lighting render state persists on the shared device, so it goes back to TRUE for the
    // tests that follow.
    gDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
}

// Inside a pass, a parameter set after CommitChanges stays pending until the next CommitChanges.
// The quad drawn with a pending `away` matrix still shows at identity. Once committed, the
// 1000-unit shift in x leaves the centre black.
TEST_F(EffectDraw, ParametersSetInsideAPassWaitForCommitChanges) {
    Quad quad({100, 100, -250}, {0, 0, 1}, {1, 1, 1, 1});
    D3DXMATRIX identity, away, view, projection;
    D3DXMatrixIdentity(&identity);
    // A shift of 1000 in x, far outside the 45-degree view set up by the Quad.
    D3DXMatrixTranslation(&away, 1000, 0, 0);
    gDevice->GetTransform(D3DTS_VIEW, &view);
    gDevice->GetTransform(D3DTS_PROJECTION, &projection);
    Mesh* mesh = quad.mesh;
    // The draw bypasses DrawMesh, so the mesh's declaration, vertex buffer and index buffer are
    // bound by hand once for both draws.
    gDevice->SetVertexDeclaration(mesh->declaration);
    gDevice->SetStreamSource(0, mesh->vertexBuffer, 0, sizeof(MeshVertex));
    gDevice->SetIndices(mesh->indexBuffer);

    // Draws the quad once with the world matrix set to identity and committed, then to
    // `away`, committed only when asked; returns whether the quad shows.
    auto drawShows = [&](bool commit) {
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        UINT passes = 0;
        gEffect->SetTechnique(mesh->technique);
        gEffect->Begin(&passes, 0);
        gEffect->BeginPass(0);
        gEffect->SetMatrix(mesh->worldHandle, &identity);
        gEffect->SetMatrix(mesh->viewHandle, &view);
        gEffect->SetMatrix(mesh->projectionHandle, &projection);
        gEffect->SetBool(mesh->lightingHandle, TRUE);
        // This commit pushes identity, view, projection and lighting; the `away` set on the next
        // line is what the test holds back.
        gEffect->CommitChanges();
        gEffect->SetMatrix(mesh->worldHandle, &away);
        if (commit) gEffect->CommitChanges();
        // Four vertices and four triangles, matching the twelve indices with both windings.
        gDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 4);
        gEffect->EndPass();
        gEffect->End();
        // The lit white quad has red well above 0 over the black clear, so any red shows it was
        // drawn.
        return Red(PixelAt(ReadBack(), 640, 400)) > 0;
    };
    EXPECT_TRUE(drawShows(false));
    EXPECT_FALSE(drawShows(true));
}

// BasicTechBlackBorder has two passes that set cull mode to CCW then CW. Beginning a pass twice,
// going past the last pass, or ending twice is refused, and End puts back the cull mode set before
// Begin.
TEST_F(EffectDraw, PassesRunInOrderAndEndRestoresTheStatesTheyChanged) {
    UINT passes = 0;
    // NONE differs from both passes' values, so the check after End can tell restoring apart from
    // keeping the last pass's state.
    gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    ASSERT_EQ(gEffect->SetTechnique(gEffect->GetTechniqueByName("BasicTechBlackBorder")), D3D_OK);
    ASSERT_EQ(gEffect->Begin(&passes, 0), D3D_OK);
    EXPECT_EQ(passes, 2u);
    // Passes are numbered from 0, so index 2 is one past the last of two.
    EXPECT_EQ(gEffect->BeginPass(2), D3DERR_INVALIDCALL);
    DWORD cull = 0;
    const DWORD expectedCull[2] = {D3DCULL_CCW, D3DCULL_CW};
    for (UINT i = 0; i < passes; ++i) {
        ASSERT_EQ(gEffect->BeginPass(i), D3D_OK);
        EXPECT_EQ(gEffect->BeginPass(i), D3DERR_INVALIDCALL);  // one pass at a time
        gDevice->GetRenderState(D3DRS_CULLMODE, &cull);
        EXPECT_EQ(cull, expectedCull[i]);
        EXPECT_EQ(gEffect->EndPass(), D3D_OK);
    }
    EXPECT_EQ(gEffect->End(), D3D_OK);
    gDevice->GetRenderState(D3DRS_CULLMODE, &cull);
    EXPECT_EQ(cull, DWORD(D3DCULL_NONE));
    EXPECT_EQ(gEffect->End(), D3DERR_INVALIDCALL);
    // Sets cull mode back to CCW for the tests after this one.
    gDevice->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
}

// Counts the distinct colours other than black in the middle of the back buffer.
std::size_t CentreColours() {
    // Samples a 30 by 30 grid, every fourth pixel of the 120 by 120 box around (640, 400). The top
    // byte is masked off, so only RGB counts and opaque black is skipped.
    const std::vector<std::uint32_t> pixels = ReadBack();
    std::vector<std::uint32_t> seen;
    for (int y = 340; y < 460; y += 4) {
        for (int x = 580; x < 700; x += 4) {
            const std::uint32_t p = PixelAt(pixels, x, y) & 0xFFFFFFu;
            if (p != 0 && std::find(seen.begin(), seen.end(), p) == seen.end()) seen.push_back(p);
        }
    }
    return seen.size();
}

// Every GL link made while one lives fails as a driver fails one: a second main joins the
// program's fragment stage. (GL's entry points are libepoxy's pointers; the driver's own is
// asked of GLX, since an unresolved pointer of libepoxy's rewrites itself at its first call.)
PFNGLLINKPROGRAMPROC gRealLink = nullptr;

// Compiles a second fragment shader with its own main, attaches it, and runs the driver's link,
// which then fails on the duplicate main. The shader is detached and deleted so only the failed
// link status stays with the program.
void EPOXY_CALLSPEC LinkWithASecondMain(GLuint program) {
    const GLuint extra = glCreateShader(GL_FRAGMENT_SHADER);
    const char* source = "#version 330 core\nvoid main() {}\n";
    glShaderSource(extra, 1, &source, nullptr);
    glCompileShader(extra);
    glAttachShader(program, extra);
    // Calls the driver's entry through the saved pointer; calling glLinkProgram here would come
    // back to this function.
    gRealLink(program);
    glDetachShader(program, extra);
    glDeleteShader(extra);
}

// While one lives, every glLinkProgram made through libepoxy goes to LinkWithASecondMain, and
// destruction puts the driver's function back. Copying is deleted so the pointer is restored once.
struct FailingLinks {
    FailingLinks() {
        gRealLink = reinterpret_cast<PFNGLLINKPROGRAMPROC>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glLinkProgram")));
        // Replacing libepoxy's pointer redirects every later glLinkProgram call in the process,
        // including the effect's own.
        epoxy_glLinkProgram = &LinkWithASecondMain;
    }
    ~FailingLinks() { epoxy_glLinkProgram = gRealLink; }
    FailingLinks(const FailingLinks&) = delete;
    FailingLinks& operator=(const FailingLinks&) = delete;
};

// A pass whose program cannot be made (here the interpolated variant, made at its first draw)
// is told once, with the log and the numbered GLSL, and its draws leave the picture as it was.
TEST_F(EffectDraw, APassWhoseProgramCannotBeMadeIsToldOnceAndDrawsNothing) {
    // A one-pass effect whose vertex entry passes position and colour through unchanged, so the
    // white quad lands in clip space as given.
    const std::string source =
        "struct VOut { float4 position : POSITION0; float4 color : COLOR0; };\n"
        "VOut VS(float3 position : POSITION0, float3 normal : NORMAL0, float4 color : COLOR0) {\n"
        "    VOut o; o.position = float4(position, 1); o.color = color; return o;\n"
        "}\n"
        "float4 PS(float4 color : COLOR0) : COLOR0 { return color; }\n"
        "technique T { pass P { VertexShader = compile vs_2_0 VS(); PixelShader = compile ps_2_0 PS(); } }\n";
    ID3DXEffect* effect = nullptr;
    ASSERT_EQ(D3DXCreateEffect(gDevice, source.data(), UINT(source.size()), nullptr, nullptr, 0, nullptr, &effect,
                               nullptr),
              D3D_OK);
    // A white quad over the middle of clip space, where GL's fixed function would put it too.
    MeshVertex vertices[4];
    const float corners[4][2] = {{-0.5f, -0.5f}, {-0.5f, 0.5f}, {0.5f, 0.5f}, {0.5f, -0.5f}};
    // Corners at ±0.5 in clip space at depth 0.5, white and opaque, with the normal facing the
    // viewer.
    for (int i = 0; i < 4; ++i) vertices[i] = MeshVertex{{corners[i][0], corners[i][1], 0.5f}, {0, 0, -1}, {1, 1, 1, 1}};
    const unsigned short indices[12] = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
    Mesh* mesh = new Mesh(gDevice, MeshData{MeshVertexElements, D3DPT_TRIANGLELIST, vertices, indices, 4, 4, 12, "T"},
                          effect);
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    // Gouraud shading selects the interpolated variant. That program is made at its first draw, so
    // its link happens while FailingLinks is active.
    gDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    std::uint32_t centre = 0;
    std::string told;
    {
        // The inner scope ends the redirect and the stderr capture before the mesh and effect are
        // freed.
        FailingLinks failing;
        testing::internal::CaptureStderr();
        // Eight draws over four frames, yet the report must appear only once. The fourth frame is
        // not presented, so its contents are read back.
        for (int frame = 0; frame < 4; ++frame) {
            gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
            gDevice->BeginScene();
            DrawMesh(mesh, &world);
            DrawMesh(mesh, &world);
            gDevice->EndScene();
            if (frame < 3) gDevice->Present(nullptr, nullptr, nullptr, nullptr);
        }
        centre = PixelAt(ReadBack(), 640, 400);
        told = testing::internal::GetCapturedStderr();
    }
    gDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    DeleteMesh(mesh);
    effect->Release();

    // The top byte is masked off; black RGB means the failed pass drew nothing over the clear.
    EXPECT_EQ(centre & 0xFFFFFFu, 0u) << "the draw went out without its program";
    std::size_t count = 0;
    // Counts every occurrence of the phrase in the captured stderr, restarting one character after
    // each match.
    for (std::size_t at = told.find("draws nothing"); at != std::string::npos; at = told.find("draws nothing", at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 1u) << told;
    EXPECT_NE(told.find("VS/PS with interpolated colours"), std::string::npos) << told;
    // With the driver's log and both stages' GLSL, numbered, that its line numbers point into.
    EXPECT_NE(told.find("link failed"), std::string::npos) << told;
    // Numbered GLSL puts the line number right-aligned in four columns, followed by two spaces.
    EXPECT_NE(told.find("vertex source:\n   1  #version"), std::string::npos) << told;
    EXPECT_NE(told.find("fragment source:\n   1  #version"), std::string::npos) << told;
}

TEST_F(EffectDraw, ShadeModeChoosesFlatOrInterpolatedColoursBeforeAndAfterAReset) {
    // Corners of four colours: flat, each triangle is one colour; interpolated, a gradient.
    auto countColours = [](DWORD shadeMode) {
        // Each call builds a fresh quad, rewrites its four vertex colours through a lock of the
        // whole buffer, and draws it unlit so the colours reach the screen unchanged. Lighting and
        // flat shading are then put back before counting.
        Quad quad({100, 100, -250}, {0, 0, 1}, {1, 1, 1, 1});
        const Color corners[4] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}};
        MeshVertex* vertices = nullptr;
        EXPECT_EQ(quad.mesh->vertexBuffer->Lock(0, 0, reinterpret_cast<void**>(&vertices), 0), D3D_OK);
        for (int i = 0; i < 4; ++i) vertices[i].color = corners[i];
        quad.mesh->vertexBuffer->Unlock();
        D3DXMATRIX world;
        D3DXMatrixIdentity(&world);
        gDevice->SetRenderState(D3DRS_LIGHTING, FALSE);
        gDevice->SetRenderState(D3DRS_SHADEMODE, shadeMode);
        DrawAndReadCentre(quad.mesh, world);
        gDevice->SetRenderState(D3DRS_LIGHTING, TRUE);
        gDevice->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
        // Counting comes after the state is restored; it only reads the back buffer, which the
        // draw above already filled.
        return CentreColours();
    };
    // The flat, Gouraud, flat run happens once before a device reset and once after, so both
    // shading variants must survive the reset.
    for (int cycle = 0; cycle < 2; ++cycle) {
        for (DWORD mode : {D3DSHADE_FLAT, D3DSHADE_GOURAUD, D3DSHADE_FLAT}) {
            const std::size_t colours = countColours(mode);
            // Flat shading gives each of the two triangles one colour, so the centre box shows one
            // or two. Interpolation gives a gradient of more than 20.
            if (mode == D3DSHADE_FLAT) {
                EXPECT_TRUE(colours >= 1 && colours <= 2) << colours << " colours flat, cycle " << cycle;
            } else {
                EXPECT_GT(colours, 20u) << "cycle " << cycle;
            }
        }
        if (cycle == 0) {
            // The effect releases its device resources before the device is lost and reset, and is
            // restored only once the device reports it is usable again.
            gEffect->OnLostDevice();
            platform::LoseDevice(gDevice);
            gApp->ResetDevice();
            ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
            ASSERT_EQ(gEffect->OnResetDevice(), D3D_OK);
        }
    }
}

}  // namespace
