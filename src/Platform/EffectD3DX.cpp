// EffectD3DX.cpp -- the D3DX effect: techniques and passes over GL programs, parameters, creation.
#include "EffectD3DX.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "D3DX9.h"
#include "DebugPrint.h"
#include "DeviceCore.h"
#include "Direct3D9Device.h"
#include "EffectCompiler.h"
#include "EffectParser.h"
#include "GlslProgram.h"
#include "ProgramCache.h"
#include "Resources.h"
#include "Win32.h"

namespace platform {

namespace effect {

namespace {

class TextBuffer final : public ID3DXBuffer {
public:
    // Copies the text and appends a terminating NUL, so the buffer reads as a C string and its
    // size counts that NUL.
    explicit TextBuffer(const std::string& text) : bytes(text.begin(), text.end()) { bytes.push_back('\0'); }
    ULONG AddRef() override { return ++references; }
    // Starts from one reference, which the creator hands to the caller; the last Release deletes
    // the buffer.
    ULONG Release() override {
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    void* GetBufferPointer() override { return bytes.data(); }
    DWORD GetBufferSize() override { return DWORD(bytes.size()); }

private:
    // Private so that only Release can delete the buffer.
    ~TextBuffer() override = default;
    ULONG references = 1;
    std::vector<char> bytes;
};

}  // namespace

HRESULT Effect::Create(Direct3DDevice9* device, const char* text, std::size_t length, const D3DXMACRO* defines,
                       Effect** result, std::string* error) {
    // The parser blanks the technique blocks in this copy, so only the shader code reaches the
    // compiler.
    std::string source(text, length);
    std::vector<EffectTechniqueDesc> descs;
    if (!ParseEffectTechniques(&source, &descs, error)) return E_FAIL;
    Effect* effect = new Effect(device);
    // Balanced by the Release in the destructor, which also runs when the effect is released on a
    // failed build below.
    device->AddRef();
    // Release on failure runs the destructor, which deletes whatever programs were already linked.
    if (!effect->Build(source, descs, defines, error) || !effect->LinkPrograms(error)) {
        effect->Release();
        return E_FAIL;
    }
    // Registered only once every program linked, so only a working effect is told of device loss
    // and reset.
    RegisterDeviceObjectHolder(device, effect);
    *result = effect;
    return D3D_OK;
}

bool Effect::Build(const std::string& source, const std::vector<EffectTechniqueDesc>& descs,
                   const D3DXMACRO* defines, std::string* error) {
    // Each entry point is compiled once, and each pair of them makes one program.
    std::map<std::string, std::vector<std::uint32_t>> vertexCode, pixelCode;
    // Passes that name the same vertex and pixel entries share one Program; the value starts null
    // the first time a pair is looked up.
    std::map<std::pair<std::string, std::string>, Program*> pairs;
    std::vector<ShaderGlobal> globals;  // those of the parameters
    // Compiles every entry with the caller's macros; the same compiler later compiles the merged
    // entries.
    HlslCompiler compiler(defines);
    for (const EffectTechniqueDesc& desc : descs) {
        Technique technique;
        technique.name = desc.name;
        technique.desc = desc;
        technique.merged.reset(new MergedPasses());
        technique.merged->technique = desc.name;
        for (const EffectPassDesc& passDesc : desc.passes) {
            for (int stage = 0; stage < 2; ++stage) {
                const ShaderStage kind = stage == 0 ? ShaderStage::Vertex : ShaderStage::Pixel;
                const std::string& entry = stage == 0 ? passDesc.vertexShader : passDesc.pixelShader;
                auto& code = stage == 0 ? vertexCode : pixelCode;
                // An entry already compiled for an earlier pass or technique is reused, so each
                // one is compiled once per stage.
                if (code.count(entry)) continue;
                std::vector<std::uint32_t> spirv;
                if (!compiler.Compile(source, entry, kind, &spirv, error)) return false;
                code[entry] = spirv;
            }
            // A reference into the map, so assigning it below records the new program for later
            // passes with the same pair.
            Program*& program = pairs[{passDesc.vertexShader, passDesc.pixelShader}];
            if (!program) {
                programs.emplace_back(new Program());
                program = programs.back().get();
                program->entries = passDesc.vertexShader + "/" + passDesc.pixelShader;
                program->vertexSpirv = vertexCode[passDesc.vertexShader];
                program->pixelSpirv = pixelCode[passDesc.pixelShader];
                // Only the flat variant is translated here; its globals decide the parameters, and
                // LinkPrograms links it afterwards.
                if (!Translate(program, 0, error)) {
                    *error = program->entries + ": " + *error;
                    return false;
                }
                // The globals no earlier program read become parameters, in their order.
                const std::size_t known = globals.size();
                AddGlobals(program->vertexGlobals, &globals);
                AddGlobals(program->pixelGlobals, &globals);
                for (std::size_t i = known; i < globals.size(); ++i) {
                    // Parameters are packed back to back in 32-bit words: a 64-byte matrix at
                    // offset 0 puts the next parameter at 16.
                    const unsigned offset =
                        parameters.empty() ? 0 : parameters.back().offset + parameters.back().global.Size() / 4;
                    parameters.push_back(Parameter{globals[i], offset});
                }
            }
            technique.passes.push_back(Pass{passDesc, program});
            // Collects each render state any pass sets, once, so Begin can save and End restore
            // exactly those.
            for (const auto& state : passDesc.states) {
                bool known = false;
                for (D3DRENDERSTATETYPE s : technique.changedStates) known = known || s == state.first;
                if (!known) technique.changedStates.push_back(state.first);
            }
        }
        techniques.push_back(std::move(technique));
    }
    // The word count runs to the end of the last parameter; both arrays start at zero, so an unset
    // parameter is uploaded as zeros.
    const std::size_t words = parameters.empty() ? 0 : parameters.back().offset + parameters.back().global.Size() / 4;
    pending.assign(words, 0);
    committed.assign(words, 0);
    // Runs after every technique is built, because the merged record needs the complete parameter
    // list.
    for (Technique& technique : techniques) PrepareMerged(&technique, source, &compiler);
    return true;
}

bool Effect::LinkPrograms(std::string* error) {
    // The interpolated variant waits for its first draw.
    for (const std::unique_ptr<Program>& program : programs) {
        // One failure deletes every program already linked, so the effect is either fully linked
        // or not at all.
        if (!LinkVariant(program.get(), 0, error)) {
            DeletePrograms();
            return false;
        }
    }
    linked = true;
    return true;
}

// Both variants have the same globals: the parameters came from the first.
bool Effect::Translate(Program* program, int variant, std::string* error) {
    // Variant 0 translates with flat colours, variant 1 with interpolated ones.
    const bool flat = variant == 0;
    program->vertexGlobals.clear();
    program->pixelGlobals.clear();
    return TranslateToGlsl(program->vertexSpirv, ShaderStage::Vertex, flat, &program->vertexGlsl[variant],
                           &program->vertexGlobals, error) &&
           TranslateToGlsl(program->pixelSpirv, ShaderStage::Pixel, flat, &program->pixelGlsl[variant],
                           &program->pixelGlobals, error);
}

bool Effect::LinkVariant(Program* program, int variant, std::string* error) {
    // GLSL kept from an earlier translation is reused, so a relink after a device reset does not
    // translate again.
    if (program->vertexGlsl[variant].empty() && !Translate(program, variant, error)) return false;
    const std::string& vertex = program->vertexGlsl[variant];
    const std::string& pixel = program->pixelGlsl[variant];
    // The callback links the pair and writes why it failed into error; a zero name means failure.
    const GLuint name = CachedProgram(vertex, pixel, [&] { return LinkGlslProgram("effect", vertex, pixel, error); });
    if (!name) return false;
    program->name[variant] = name;
    program->locations[variant].resize(parameters.size());
    // Zero never matches a parameter's version, which starts at 1, so the first draw uploads every
    // parameter the program uses.
    program->uploaded[variant].assign(parameters.size(), 0);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        // A location of -1 marks a parameter this program does not read; PrepareForDraw skips it.
        program->locations[variant][i] =
            glGetUniformLocation(name, GlobalUniformName(parameters[i].global.name).c_str());
    }
    return true;
}

void Effect::DeletePrograms() {
    // Recorded draws may use the programs.
    device->FlushDraws();
    // Unbinds this effect so the device does not draw with it after its programs are gone.
    if (device->GetDrawProgram() == this) device->SetDrawProgram(nullptr);
    for (Technique& t : techniques) {
        for (MergedVariantProgram& program : t.merged->variants) {
            for (unsigned i = 0; i < program.count; ++i) {
                // Names are deleted only while a GL context exists; they are cleared regardless.
                if (program.names[i] && HasGLContext()) glDeleteProgram(program.names[i]);
            }
            // With an empty table, MergedVariant links the merged program again on its next use.
            program.count = 0;
        }
    }
    for (const std::unique_ptr<Program>& program : programs) {
        for (GLuint& name : program->name) {
            if (name && HasGLContext()) glDeleteProgram(name);
            // A zero name makes PrepareForDraw link that variant again, and LinkPrograms relinks
            // the flat one.
            name = 0;
        }
    }
    linked = false;
}

Effect::~Effect() {
    UnregisterDeviceObjectHolder(device, this);
    DeletePrograms();
    device->Release();
}

ULONG Effect::Release() {
    const ULONG left = --references;
    if (left == 0) delete this;
    return left;
}

// Handles given out are the c_str of the stored names, so a pointer match finds them without
// comparing text.
Technique* Effect::FindTechnique(D3DXHANDLE handle) {
    if (!handle) return nullptr;
    for (Technique& t : techniques) {
        if (t.name.c_str() == handle) return &t;
    }
    // D3DX takes a name wherever it takes a handle.
    for (Technique& t : techniques) {
        if (t.name == handle) return &t;
    }
    return nullptr;
}

Parameter* Effect::FindParameter(D3DXHANDLE handle) {
    if (!handle) return nullptr;
    for (Parameter& p : parameters) {
        if (p.global.name.c_str() == handle) return &p;
    }
    for (Parameter& p : parameters) {
        if (p.global.name == handle) return &p;
    }
    return nullptr;
}

D3DXHANDLE Effect::GetTechniqueByName(LPCSTR name) {
    Technique* t = name ? FindTechnique(name) : nullptr;
    return t ? t->name.c_str() : nullptr;
}

D3DXHANDLE Effect::GetParameterByName(D3DXHANDLE parent, LPCSTR name) {
    // Only top-level parameters are found: any parent handle, or a null name, gives null.
    if (parent || !name) return nullptr;
    Parameter* p = FindParameter(name);
    return p ? p->global.name.c_str() : nullptr;
}

HRESULT Effect::SetTechnique(D3DXHANDLE handle) {
    Technique* t = FindTechnique(handle);
    // The technique cannot change between Begin and End.
    if (!t || begun) return D3DERR_INVALIDCALL;
    technique = t;
    return D3D_OK;
}

HRESULT Effect::Begin(UINT* passes, DWORD flags) {
    // Without a SetTechnique, the first technique is used.
    if (!technique && !techniques.empty()) technique = &techniques.front();
    if (!technique || begun) return D3DERR_INVALIDCALL;
    begun = true;
    // Any nonzero flag value skips saving and restoring the changed states.
    saveState = flags == 0;
    if (saveState) {
        savedStates.resize(technique->changedStates.size());
        for (std::size_t i = 0; i < savedStates.size(); ++i) {
            device->GetRenderState(technique->changedStates[i], &savedStates[i]);
        }
    }
    if (passes) *passes = UINT(technique->passes.size());
    return D3D_OK;
}

HRESULT Effect::BeginPass(UINT index) {
    // Needs Begin, no pass already open, and an index within the technique's passes.
    if (!begun || activePass >= 0 || index >= technique->passes.size()) return D3DERR_INVALIDCALL;
    const Pass& pass = technique->passes[index];
    // The pass's states are applied in the order they were written, before its values are
    // committed.
    for (const auto& state : pass.desc.states) device->SetRenderState(state.first, state.second);
    // Values set since the last commit become the ones the next draw uses.
    Commit();
    activePass = int(index);
    boundProgram = pass.program;
    // Draws from now on go through PrepareForDraw, MergedVariant and PackDraw of this effect.
    device->SetDrawProgram(this);
    return D3D_OK;
}

HRESULT Effect::CommitChanges() {
    if (activePass < 0) return D3DERR_INVALIDCALL;
    Commit();
    return D3D_OK;
}

HRESULT Effect::EndPass() {
    if (activePass < 0) return D3DERR_INVALIDCALL;
    // The bound program stays until End, so draws between passes still use the last pass's
    // program.
    activePass = -1;
    return D3D_OK;
}

HRESULT Effect::End() {
    if (!begun) return D3DERR_INVALIDCALL;
    activePass = -1;
    begun = false;
    boundProgram = nullptr;
    // The device is unbound only while it still draws with this effect, not with another.
    if (device->GetDrawProgram() == this) device->SetDrawProgram(nullptr);
    if (saveState) {
        for (std::size_t i = 0; i < savedStates.size(); ++i) {
            // Restores the values read in Begin, in the same order as changedStates.
            device->SetRenderState(technique->changedStates[i], savedStates[i]);
        }
    }
    return D3D_OK;
}

void Effect::Commit() {
    for (Parameter& p : parameters) {
        const std::size_t words = p.global.Size() / 4;
        // A parameter's version rises only when its bytes changed, so setting the same value again
        // uploads nothing.
        if (std::memcmp(&pending[p.offset], &committed[p.offset], words * 4) != 0) {
            std::memcpy(&committed[p.offset], &pending[p.offset], words * 4);
            ++p.version;
        }
    }
}

GLuint Effect::PrepareForDraw(bool flatShading) {
    // Zero tells the device to draw nothing: no pass is open, or the programs were deleted at
    // device loss.
    if (!boundProgram || !linked) return 0;
    const int variant = flatShading ? 0 : 1;
    if (!boundProgram->name[variant]) {
        // A variant that failed once is not linked again, so its message is printed only once.
        if (boundProgram->failed[variant]) return 0;
        std::string error;
        if (!LinkVariant(boundProgram, variant, &error)) {
            boundProgram->failed[variant] = true;
            DebugPrint(L"effect: %s with %s colours draws nothing: %s\n", boundProgram->entries.c_str(),
                       flatShading ? "flat" : "interpolated", error.c_str());
            return 0;
        }
    }
    const GLuint name = boundProgram->name[variant];
    const std::vector<GLint>& locations = boundProgram->locations[variant];
    std::vector<unsigned>& uploaded = boundProgram->uploaded[variant];
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = parameters[i];
        // Skips parameters this program already holds at their current version, and those it does
        // not use.
        if (uploaded[i] == p.version || locations[i] < 0) continue;
        uploaded[i] = p.version;
        const std::uint32_t* value = &committed[p.offset];
        const GLint location = locations[i];
        if (p.global.kind == ShaderGlobal::Uint) {
            glProgramUniform1uiv(name, location, 1, value);
        } else if (p.global.kind == ShaderGlobal::Int) {
            glProgramUniform1iv(name, location, 1, reinterpret_cast<const GLint*>(value));
        } else if (p.global.columns == 4) {
            // Rows of the D3DX matrix read as GL columns: the shader's mul(v, M) is v * M.
            glProgramUniformMatrix4fv(name, location, 1, GL_FALSE, reinterpret_cast<const GLfloat*>(value));
        } else {
            const GLfloat* floats = reinterpret_cast<const GLfloat*>(value);
            switch (p.global.rows) {
                case 1: glProgramUniform1fv(name, location, 1, floats); break;
                case 2: glProgramUniform2fv(name, location, 1, floats); break;
                case 3: glProgramUniform3fv(name, location, 1, floats); break;
                // Four rows, or any other count, upload four floats.
                default: glProgramUniform4fv(name, location, 1, floats); break;
            }
        }
    }
    return name;
}

HRESULT Effect::SetMatrix(D3DXHANDLE handle, const D3DXMATRIX* matrix) {
    Parameter* p = FindParameter(handle);
    if (!p || !matrix || p->global.columns != 4) return D3DERR_INVALIDCALL;
    // Only the pending copy changes; the value reaches draws at the next BeginPass or
    // CommitChanges.
    std::memcpy(&pending[p->offset], &matrix->m[0][0], 64);
    return D3D_OK;
}

HRESULT Effect::SetBool(D3DXHANDLE handle, BOOL value) {
    Parameter* p = FindParameter(handle);
    // Only a scalar parameter, with one column, takes a bool.
    if (!p || p->global.columns != 1) return D3DERR_INVALIDCALL;
    if (p->global.kind == ShaderGlobal::Float) {
        const float f = value ? 1.0f : 0.0f;
        std::memcpy(&pending[p->offset], &f, 4);
    } else {
        // Int and uint parameters both store 1 or 0.
        pending[p->offset] = value ? 1u : 0u;
    }
    return D3D_OK;
}

HRESULT Effect::SetFloat(D3DXHANDLE handle, float value) {
    Parameter* p = FindParameter(handle);
    if (!p || p->global.columns != 1) return D3DERR_INVALIDCALL;
    if (p->global.kind == ShaderGlobal::Float) {
        std::memcpy(&pending[p->offset], &value, 4);
    } else if (p->global.kind == ShaderGlobal::Int) {
        // The float is truncated toward zero and its bits stored: 2.7 stores 2, -1.5 stores -1.
        pending[p->offset] = std::uint32_t(std::int32_t(value));
    } else {
        // Any parameter that is neither float nor int is treated as a bool: a nonzero float stores
        // 1.
        pending[p->offset] = value != 0.0f ? 1u : 0u;
    }
    return D3D_OK;
}

HRESULT Effect::OnLostDevice() {
    // Programs are deleted only when linked, so a second loss does nothing.
    if (linked) DeletePrograms();
    return D3D_OK;
}

HRESULT Effect::OnResetDevice() {
    // Already linked: nothing was lost, so there is nothing to relink.
    if (linked) return D3D_OK;
    std::string error;
    if (!LinkPrograms(&error)) {
        DebugPrint(L"effect: %s\n", error.c_str());
        return E_FAIL;
    }
    return D3D_OK;
}

HRESULT CreateEffect(IDirect3DDevice9* device, const void* data, std::size_t length, const D3DXMACRO* defines,
                     LPD3DXEFFECT* effect, LPD3DXBUFFER* errors) {
    // Outputs are cleared first, so the caller sees null on every failure.
    if (effect) *effect = nullptr;
    if (errors) *errors = nullptr;
    if (!device || !data || !effect) return D3DERR_INVALIDCALL;
    Effect* created = nullptr;
    std::string error;
    const HRESULT result =
        Effect::Create(AsDevice(device), static_cast<const char*>(data), length, defines, &created, &error);
    if (FAILED(result)) {
        DebugPrint(L"effect: %s\n", error.c_str());
        // The caller owns the error buffer and releases it; it holds the compiler's or parser's
        // message.
        if (errors) *errors = new TextBuffer(error);
        return result;
    }
    *effect = created;
    return D3D_OK;
}

}  // namespace effect

}  // namespace platform

HRESULT D3DXCreateEffectFromResourceW(IDirect3DDevice9* device, HMODULE, LPCWSTR resource, const D3DXMACRO* defines,
                                      LPD3DXINCLUDE, DWORD, LPD3DXEFFECTPOOL, LPD3DXEFFECT* effect,
                                      LPD3DXBUFFER* errors) {
    if (effect) *effect = nullptr;
    if (errors) *errors = nullptr;
    // The executable is the only module, and its resources have integer ids.
    if (!resource || !IS_INTRESOURCE(resource)) return D3DERR_INVALIDCALL;
    // The id is the integer held in the pointer.
    const EmbeddedResource* found = FindEmbeddedResource(int(reinterpret_cast<std::uintptr_t>(resource)));
    if (!found) return D3DERR_INVALIDCALL;
    return platform::effect::CreateEffect(device, found->data, found->size, defines, effect, errors);
}

HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* srcData, UINT srcDataLen, const D3DXMACRO* defines,
                         LPD3DXINCLUDE, DWORD, LPD3DXEFFECTPOOL, LPD3DXEFFECT* effect, LPD3DXBUFFER* errors) {
    // The include handler, flags and pool are ignored.
    return platform::effect::CreateEffect(device, srcData, srcDataLen, defines, effect, errors);
}
