// EffectD3DX.h -- the D3DX effect's inner types: parameters, programs, techniques, merged passes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "D3DX9.h"
#include "DeviceCore.h"
#include "Direct3D9Device.h"
#include "EffectCompiler.h"
#include "EffectParser.h"

namespace platform {

namespace effect {

struct Parameter {
    ShaderGlobal global;
    unsigned offset;         // into the value arrays, in 32-bit words
    unsigned version = 1;    // of the committed value
};

// A pair of shaders linked twice: colours flat (index 0) and interpolated (index 1). The flat
// one is translated and linked with the effect's programs; the other, which the game never
// draws with, at its first draw.
struct Program {
    std::string entries;  // "vertex entry/pixel entry"
    std::vector<std::uint32_t> vertexSpirv, pixelSpirv;
    std::string vertexGlsl[2];
    std::string pixelGlsl[2];
    GLuint name[2] = {0, 0};
    // A variant that failed to translate or link: told once, and its draws are skipped.
    bool failed[2] = {false, false};
    std::vector<GLint> locations[2];        // per parameter, -1 when the program does not use it
    std::vector<unsigned> uploaded[2];      // per parameter, the version it holds
    std::vector<ShaderGlobal> vertexGlobals, pixelGlobals;
};

struct Pass {
    EffectPassDesc desc;
    Program* program;
};

struct MergedPasses;

// The merged program of one variant: colours flat (0) or interpolated (1).
struct MergedVariantProgram final : MergedProgram {
    MergedPasses* owner = nullptr;
    int variant = 0;
    // Linked programs by the set of members they read per draw; the first reads every member
    // and serves any set that has none (its link failed, or the table is full).
    static constexpr unsigned kSets = 8;
    unsigned sets[kSets] = {};
    GLuint names[kSets] = {};
    unsigned count = 0;
    GLuint ProgramFor(unsigned varying) override;
};

// Every pass of a technique in one program (see MergedVertexSource), translated with the
// effect's other programs and linked through the program cache at the first draw that asks.
struct MergedPasses {
    std::string technique;
    std::vector<std::uint32_t> vertexSpirv;  // empty: the technique's draws go one by one
    const Program* pixel = nullptr;          // the program of the passes' one pixel entry
    std::string pixelGlsl[2];
    std::vector<GLint> offsets;    // per parameter, bytes into a draw's record; -1 when unused
    std::vector<bool> rowMajor;    // per parameter
    unsigned passOffset = 0;
    MergedVariantProgram variants[2];

    MergedPasses() {
        for (int v = 0; v < 2; ++v) {
            variants[v].owner = this;
            variants[v].variant = v;
        }
    }
    MergedPasses(const MergedPasses&) = delete;
    MergedPasses& operator=(const MergedPasses&) = delete;

    // The program of the variant that reads the members of varying per draw; 0 when it fails.
    GLuint Link(int variant, unsigned varying);
    // A failed merge is told on the debugger's output, and the technique's draws go one by one
    // from then on: nothing links it again, so it is told once.
    void Fail(const std::string& error);
};

struct Technique {
    std::string name;
    EffectTechniqueDesc desc;
    std::vector<Pass> passes;
    std::vector<D3DRENDERSTATETYPE> changedStates;  // every state a pass sets, once
    std::unique_ptr<MergedPasses> merged;
};

class Effect final : public ID3DXEffect, public DrawProgram, public DeviceObjectHolder {
public:
    static HRESULT Create(Direct3DDevice9* device, const char* text, std::size_t length, const D3DXMACRO* defines,
                          Effect** effect, std::string* error);

    ULONG AddRef() override { return ++references; }
    ULONG Release() override;

    D3DXHANDLE GetTechniqueByName(LPCSTR name) override;
    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) override;
    HRESULT SetTechnique(D3DXHANDLE technique) override;
    HRESULT Begin(UINT* passes, DWORD flags) override;
    HRESULT BeginPass(UINT pass) override;
    HRESULT CommitChanges() override;
    HRESULT EndPass() override;
    HRESULT End() override;
    HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix) override;
    HRESULT SetBool(D3DXHANDLE parameter, BOOL value) override;
    HRESULT SetFloat(D3DXHANDLE parameter, float value) override;
    HRESULT OnLostDevice() override;
    HRESULT OnResetDevice() override;

    GLuint PrepareForDraw(bool flatShading) override;
    MergedProgram* MergedVariant(bool flatShading) override;
    void PackDraw(unsigned char* record) override;
    bool HoldsDeviceObjects() const override { return linked; }

private:
    explicit Effect(Direct3DDevice9* device) : device(device) {}
    ~Effect() override;
    bool Build(const std::string& source, const std::vector<EffectTechniqueDesc>& techniques,
               const D3DXMACRO* defines, std::string* error);
    bool LinkPrograms(std::string* error);
    bool Translate(Program* program, int variant, std::string* error);
    bool LinkVariant(Program* program, int variant, std::string* error);
    void DeletePrograms();
    void PrepareMerged(Technique* technique, const std::string& source, HlslCompiler* compiler);
    Technique* FindTechnique(D3DXHANDLE handle);
    Parameter* FindParameter(D3DXHANDLE handle);
    void Commit();

    ULONG references = 1;
    Direct3DDevice9* device;
    std::vector<Technique> techniques;
    std::vector<std::unique_ptr<Program>> programs;
    std::vector<Parameter> parameters;
    std::vector<std::uint32_t> pending;    // as set
    std::vector<std::uint32_t> committed;  // as the next draw uses them
    bool linked = false;

    Technique* technique = nullptr;
    bool begun = false;
    int activePass = -1;
    Program* boundProgram = nullptr;
    bool saveState = false;
    std::vector<DWORD> savedStates;
};

}  // namespace effect

}  // namespace platform
