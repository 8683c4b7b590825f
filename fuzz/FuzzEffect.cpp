// FuzzEffect.cpp -- random effect sources through the technique/pass block reader and on through
// D3DXCreateEffect (the HLSL compiler and the GL programs) on a real device: a source that does
// not compile gives an error and no effect; one that does draws the cube with each technique.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "App/App.h"
#include "EffectParser.h"
#include "FuzzGraphics.h"
#include "Graphics/Mesh.h"

namespace {

// What is left must be the same text with the blocks blanked: same length, every line break
// where it was, and nothing but spaces where characters went.
void CheckBlanked(const std::string& original, const std::string& source) {
    if (source.size() != original.size()) std::abort();
    for (std::size_t i = 0; i < source.size(); ++i) {
        const bool lineBreak = original[i] == '\n' || original[i] == '\r';
        if (lineBreak != (source[i] == '\n' || source[i] == '\r')) std::abort();
        if (source[i] != original[i] && source[i] != ' ') std::abort();
    }
}

// The cube drawn with one technique of the effect, through the game's own mesh code.
void DrawCube(ID3DXEffect* effect, const std::string& technique) {
    MeshData data = CubeMeshData;
    data.techniqueName = technique.c_str();
    Mesh* mesh = new Mesh(gDevice, data, effect);
    if (!mesh->technique) std::abort();  // every technique read from the source is there
    D3DXMATRIX world;
    D3DXMatrixIdentity(&world);
    gDevice->BeginScene();
    DrawMesh(mesh, &world);
    gDevice->EndScene();
    DeleteMesh(mesh);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    OpenFuzzGraphics("FuzzEffect");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string original(reinterpret_cast<const char*>(data), size);
    std::string source = original;
    std::vector<platform::EffectTechniqueDesc> techniques;
    std::string error;
    if (!platform::ParseEffectTechniques(&source, &techniques, &error)) {
        if (error.empty()) std::abort();  // a failure always says why
    } else {
        CheckBlanked(original, source);
        for (const auto& technique : techniques) {
            if (technique.name.empty()) std::abort();
        }
    }

    ID3DXEffect* effect = reinterpret_cast<ID3DXEffect*>(1);
    ID3DXBuffer* errors = nullptr;
    const HRESULT result = D3DXCreateEffect(gDevice, data, static_cast<UINT>(size), nullptr, nullptr,
                                            D3DXSHADER_DEBUG, nullptr, &effect, &errors);
    if (errors) errors->Release();
    if (FAILED(result)) {
        if (effect) std::abort();  // a failure leaves no effect behind
        return 0;
    }
    if (!effect || !error.empty()) std::abort();  // the compiler accepts no source the reader refused
    for (std::size_t i = 0; i < techniques.size() && i < 4; ++i) DrawCube(effect, techniques[i].name);
    if (size && (data[size - 1] & 1)) {
        effect->OnLostDevice();
        effect->OnResetDevice();
        if (!techniques.empty()) DrawCube(effect, techniques[0].name);
    }
    effect->Release();
    return 0;
}
