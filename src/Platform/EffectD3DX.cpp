// EffectD3DX.cpp -- the D3DX effect: techniques and passes over GL programs, parameters, creation.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "D3DX9.h"
#include "DeviceCore.h"
#include "Direct3D9Device.h"
#include "EffectCompiler.h"
#include "EffectParser.h"
#include "ProgramCache.h"
#include "Resources.h"

namespace platform {

namespace {

class TextBuffer final : public ID3DXBuffer {
public:
    explicit TextBuffer(const std::string& text) : bytes(text.begin(), text.end()) { bytes.push_back('\0'); }
    ULONG AddRef() override { return ++references; }
    ULONG Release() override {
        const ULONG left = --references;
        if (left == 0) delete this;
        return left;
    }
    void* GetBufferPointer() override { return bytes.data(); }
    DWORD GetBufferSize() override { return DWORD(bytes.size()); }

private:
    ~TextBuffer() override = default;
    ULONG references = 1;
    std::vector<char> bytes;
};

struct Parameter {
    ShaderGlobal global;
    unsigned offset;         // into the value arrays, in 32-bit words
    unsigned version = 1;    // of the committed value
};

// A pair of shaders linked twice: colours flat (index 0) and interpolated (index 1). The flat
// one is translated and linked with the effect's programs; the other, which the game never
// draws with, at its first draw.
struct Program {
    std::vector<std::uint32_t> vertexSpirv, pixelSpirv;
    std::string vertexGlsl[2];
    std::string pixelGlsl[2];
    GLuint name[2] = {0, 0};
    std::vector<GLint> locations[2];        // per parameter, -1 when the program does not use it
    std::vector<unsigned> uploaded[2];      // per parameter, the version it holds
};

struct Pass {
    EffectPassDesc desc;
    Program* program;
};

// Every pass of a technique in one program, colours flat (index 0) and interpolated (1),
// made at the first draw that asks for it.
struct MergedPasses {
    bool tried = false;  // the vertex shader was compiled, or failed to
    std::vector<std::uint32_t> vertexSpirv;
    bool failed[2] = {false, false};
    GLuint name[2] = {0, 0};
    MergedProgram program[2];
    std::vector<GLint> offsets[2];  // per parameter, bytes into a draw's record; -1 when unused
    std::vector<bool> rowMajor[2];
    GLint passOffset[2] = {-1, -1};
    // The sources of each variant, for its programs with the varying members fixed.
    std::string vertexGlsl[2];
    std::string pixelGlsl[2];
    struct Specializer {
        MergedPasses* merged;
        int variant;
    } specializers[2] = {{this, 0}, {this, 1}};
    MergedPasses() = default;
    MergedPasses(const MergedPasses&) = delete;
    MergedPasses& operator=(const MergedPasses&) = delete;
};

// Links the variant's program that gathers only the members in varying; a failed link is
// kept as 0, so that the general program serves that batch from then on.
void SpecializeMerged(void* context, unsigned varying) {
    const MergedPasses::Specializer& s = *static_cast<const MergedPasses::Specializer*>(context);
    MergedPasses& m = *s.merged;
    MergedProgram& program = m.program[s.variant];
    if (program.specializedCount == MergedProgram::kSpecialized) return;
    const std::string vertex = WithVaryingMembersFixed(m.vertexGlsl[s.variant], varying);
    const std::string& pixel = m.pixelGlsl[s.variant];
    std::string error;
    const GLuint name = CachedProgram(vertex, pixel, [&] { return LinkProgram(vertex, pixel, &error); });
    program.specializedVarying[program.specializedCount] = varying;
    program.specialized[program.specializedCount] = name;
    ++program.specializedCount;
}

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
    const MergedProgram* MergedVariant(bool flatShading) override;
    void PackDraw(const MergedProgram* program, unsigned char* record) override;
    bool HoldsDeviceObjects() const override { return linked; }

private:
    explicit Effect(Direct3DDevice9* device) : device(device) {}
    ~Effect() override;
    bool Build(const std::string& source, const std::vector<EffectTechniqueDesc>& techniques,
               const D3DXMACRO* defines, std::string* error);
    bool LinkPrograms(std::string* error);
    bool Translate(Program* program, int variant, std::vector<ShaderGlobal>* globals, std::string* error);
    bool LinkVariant(Program* program, int variant, std::string* error);
    void DeletePrograms();
    bool CompileMerged(Technique* technique);
    bool LinkMerged(Technique* technique, int variant);
    Technique* FindTechnique(D3DXHANDLE handle);
    Parameter* FindParameter(D3DXHANDLE handle);
    void Commit();

    ULONG references = 1;
    Direct3DDevice9* device;
    std::vector<Technique> techniques;
    std::string source;  // the HLSL, and the defines it was compiled with
    std::vector<std::string> defineTexts;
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

HRESULT Effect::Create(Direct3DDevice9* device, const char* text, std::size_t length, const D3DXMACRO* defines,
                       Effect** result, std::string* error) {
    std::string source(text, length);
    std::vector<EffectTechniqueDesc> descs;
    if (!ParseEffectTechniques(&source, &descs, error)) return E_FAIL;
    Effect* effect = new Effect(device);
    device->AddRef();
    if (!effect->Build(source, descs, defines, error) || !effect->LinkPrograms(error)) {
        effect->Release();
        return E_FAIL;
    }
    RegisterDeviceObjectHolder(device, effect);
    *result = effect;
    return D3D_OK;
}

bool Effect::Build(const std::string& source, const std::vector<EffectTechniqueDesc>& descs,
                   const D3DXMACRO* defines, std::string* error) {
    // Each entry point is compiled once, and each pair of them makes one program.
    std::map<std::string, std::vector<std::uint32_t>> vertexCode, pixelCode;
    std::map<std::pair<std::string, std::string>, Program*> pairs;
    HlslCompiler compiler(defines);
    for (const EffectTechniqueDesc& desc : descs) {
        Technique technique;
        technique.name = desc.name;
        technique.desc = desc;
        technique.merged.reset(new MergedPasses());
        for (const EffectPassDesc& passDesc : desc.passes) {
            for (int stage = 0; stage < 2; ++stage) {
                const ShaderStage kind = stage == 0 ? ShaderStage::Vertex : ShaderStage::Pixel;
                const std::string& entry = stage == 0 ? passDesc.vertexShader : passDesc.pixelShader;
                auto& code = stage == 0 ? vertexCode : pixelCode;
                if (code.count(entry)) continue;
                std::vector<std::uint32_t> spirv;
                if (!compiler.Compile(source, entry, kind, &spirv, error)) return false;
                code[entry] = spirv;
            }
            Program*& program = pairs[{passDesc.vertexShader, passDesc.pixelShader}];
            if (!program) {
                programs.emplace_back(new Program());
                program = programs.back().get();
                program->vertexSpirv = vertexCode[passDesc.vertexShader];
                program->pixelSpirv = pixelCode[passDesc.pixelShader];
                std::vector<ShaderGlobal> globals;
                if (!Translate(program, 0, &globals, error)) {
                    *error = passDesc.vertexShader + "/" + passDesc.pixelShader + ": " + *error;
                    return false;
                }
                for (const ShaderGlobal& global : globals) {
                    bool known = false;
                    for (const Parameter& p : parameters) known = known || p.global.name == global.name;
                    if (known) continue;
                    const unsigned offset =
                        parameters.empty() ? 0 : parameters.back().offset + parameters.back().global.Size() / 4;
                    parameters.push_back(Parameter{global, offset});
                }
            }
            technique.passes.push_back(Pass{passDesc, program});
            for (const auto& state : passDesc.states) {
                bool known = false;
                for (D3DRENDERSTATETYPE s : technique.changedStates) known = known || s == state.first;
                if (!known) technique.changedStates.push_back(state.first);
            }
        }
        techniques.push_back(std::move(technique));
    }
    const std::size_t words = parameters.empty() ? 0 : parameters.back().offset + parameters.back().global.Size() / 4;
    pending.assign(words, 0);
    committed.assign(words, 0);
    this->source = source;
    for (const D3DXMACRO* macro = defines; macro && macro->Name; ++macro) {
        defineTexts.push_back(macro->Name);
        defineTexts.push_back(macro->Definition ? macro->Definition : "");
    }
    return true;
}

bool Effect::LinkPrograms(std::string* error) {
    // The interpolated variant waits for its first draw.
    for (const std::unique_ptr<Program>& program : programs) {
        if (!LinkVariant(program.get(), 0, error)) {
            DeletePrograms();
            return false;
        }
    }
    linked = true;
    return true;
}

bool Effect::Translate(Program* program, int variant, std::vector<ShaderGlobal>* globals, std::string* error) {
    const bool flat = variant == 0;
    return TranslateToGlsl(program->vertexSpirv, ShaderStage::Vertex, flat, &program->vertexGlsl[variant], globals,
                           error) &&
           TranslateToGlsl(program->pixelSpirv, ShaderStage::Pixel, flat, &program->pixelGlsl[variant], globals,
                           error);
}

bool Effect::LinkVariant(Program* program, int variant, std::string* error) {
    // Both variants have the same globals: the parameters came from the first.
    std::vector<ShaderGlobal> globals;
    if (program->vertexGlsl[variant].empty() && !Translate(program, variant, &globals, error)) return false;
    const std::string& vertex = program->vertexGlsl[variant];
    const std::string& pixel = program->pixelGlsl[variant];
    const GLuint name = CachedProgram(vertex, pixel, [&] { return LinkProgram(vertex, pixel, error); });
    if (!name) return false;
    program->name[variant] = name;
    program->locations[variant].resize(parameters.size());
    program->uploaded[variant].assign(parameters.size(), 0);
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        program->locations[variant][i] =
            glGetUniformLocation(name, GlobalUniformName(parameters[i].global.name).c_str());
    }
    return true;
}

void Effect::DeletePrograms() {
    // Recorded draws may use the programs.
    device->FlushDraws();
    if (device->GetDrawProgram() == this) device->SetDrawProgram(nullptr);
    for (Technique& t : techniques) {
        for (GLuint& name : t.merged->name) {
            if (name && HasGLContext()) glDeleteProgram(name);
            name = 0;
        }
        for (MergedProgram& program : t.merged->program) {
            for (unsigned i = 0; i < program.specializedCount; ++i) {
                if (program.specialized[i] && HasGLContext()) glDeleteProgram(program.specialized[i]);
            }
            program.specializedCount = 0;
        }
    }
    for (const std::unique_ptr<Program>& program : programs) {
        for (GLuint& name : program->name) {
            if (name && HasGLContext()) glDeleteProgram(name);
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
    if (parent || !name) return nullptr;
    Parameter* p = FindParameter(name);
    return p ? p->global.name.c_str() : nullptr;
}

HRESULT Effect::SetTechnique(D3DXHANDLE handle) {
    Technique* t = FindTechnique(handle);
    if (!t || begun) return D3DERR_INVALIDCALL;
    technique = t;
    return D3D_OK;
}

HRESULT Effect::Begin(UINT* passes, DWORD flags) {
    if (!technique && !techniques.empty()) technique = &techniques.front();
    if (!technique || begun) return D3DERR_INVALIDCALL;
    begun = true;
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
    if (!begun || activePass >= 0 || index >= technique->passes.size()) return D3DERR_INVALIDCALL;
    const Pass& pass = technique->passes[index];
    for (const auto& state : pass.desc.states) device->SetRenderState(state.first, state.second);
    Commit();
    activePass = int(index);
    boundProgram = pass.program;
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
    activePass = -1;
    return D3D_OK;
}

HRESULT Effect::End() {
    if (!begun) return D3DERR_INVALIDCALL;
    activePass = -1;
    begun = false;
    boundProgram = nullptr;
    if (device->GetDrawProgram() == this) device->SetDrawProgram(nullptr);
    if (saveState) {
        for (std::size_t i = 0; i < savedStates.size(); ++i) {
            device->SetRenderState(technique->changedStates[i], savedStates[i]);
        }
    }
    return D3D_OK;
}

void Effect::Commit() {
    for (Parameter& p : parameters) {
        const std::size_t words = p.global.Size() / 4;
        if (std::memcmp(&pending[p.offset], &committed[p.offset], words * 4) != 0) {
            std::memcpy(&committed[p.offset], &pending[p.offset], words * 4);
            ++p.version;
        }
    }
}

GLuint Effect::PrepareForDraw(bool flatShading) {
    if (!boundProgram || !linked) return 0;
    const int variant = flatShading ? 0 : 1;
    if (!boundProgram->name[variant]) {
        std::string error;
        if (!LinkVariant(boundProgram, variant, &error)) {
            std::fprintf(stderr, "effect: %s\n", error.c_str());
            return 0;
        }
    }
    const GLuint name = boundProgram->name[variant];
    const std::vector<GLint>& locations = boundProgram->locations[variant];
    std::vector<unsigned>& uploaded = boundProgram->uploaded[variant];
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = parameters[i];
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
                default: glProgramUniform4fv(name, location, 1, floats); break;
            }
        }
    }
    return name;
}

bool Effect::CompileMerged(Technique* t) {
    std::string unit, error;
    if (!MergedVertexSource(source, t->desc, &unit)) return false;
    std::vector<D3DXMACRO> macros;
    for (std::size_t i = 0; i + 1 < defineTexts.size(); i += 2) {
        macros.push_back(D3DXMACRO{defineTexts[i].c_str(), defineTexts[i + 1].c_str()});
    }
    macros.push_back(D3DXMACRO{nullptr, nullptr});
    HlslCompiler compiler(macros.data());
    return compiler.Compile(unit, kMergedVertexEntry, ShaderStage::Vertex, &t->merged->vertexSpirv, &error);
}

// Any failure leaves the technique's draws going one by one, as they would without it.
bool Effect::LinkMerged(Technique* t, int variant) {
    MergedPasses& m = *t->merged;
    const bool flat = variant == 0;
    std::string vertexGlsl, pixelGlsl, error;
    std::vector<ShaderGlobal> globals, pixelGlobals;
    MergedProgram& program = m.program[variant];
    if (!TranslateToGlsl(m.vertexSpirv, ShaderStage::Vertex, flat, &vertexGlsl, &globals, &error) ||
        !MakeGlobalsPerDraw(&vertexGlsl, globals, &program.drawIndexLocation, &error) ||
        !TranslateToGlsl(t->passes[0].program->pixelSpirv, ShaderStage::Pixel, flat, &pixelGlsl, &pixelGlobals,
                         &error) ||
        !pixelGlobals.empty()) {
        return false;
    }
    const GLuint name = LinkProgram(vertexGlsl, pixelGlsl, &error);
    if (!name) return false;
    const auto variable = [name](const std::string& member, GLenum property) {
        const GLuint index = glGetProgramResourceIndex(name, GL_BUFFER_VARIABLE, ("draws_[0]." + member).c_str());
        GLint value = -1;
        if (index != GL_INVALID_INDEX) glGetProgramResourceiv(name, GL_BUFFER_VARIABLE, index, 1, &property, 1, nullptr, &value);
        return value;
    };
    m.offsets[variant].assign(parameters.size(), -1);
    m.rowMajor[variant].assign(parameters.size(), false);
    GLint stride = 0;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        m.offsets[variant][i] = variable(parameters[i].global.name, GL_OFFSET);
        m.rowMajor[variant][i] = variable(parameters[i].global.name, GL_IS_ROW_MAJOR) == 1;
        if (m.offsets[variant][i] >= 0) stride = variable(parameters[i].global.name, GL_TOP_LEVEL_ARRAY_STRIDE);
    }
    m.passOffset[variant] = variable(kMergedPassGlobal, GL_OFFSET);
    if (m.passOffset[variant] < 0 || stride <= 0 || unsigned(stride) > DrawBatch::kMaxRecordSize) {
        glDeleteProgram(name);
        return false;
    }
    // Each member's bytes within a record, for the batch to tell which differ between draws.
    program.memberCount = unsigned(std::min<std::size_t>(globals.size(), kMaxVaryingMembers));
    bool located = true;
    for (unsigned m = 0; m < program.memberCount && located; ++m) {
        const GLint offset = variable(globals[m].name, GL_OFFSET);
        located = offset >= 0 && unsigned(offset) + globals[m].Size() <= unsigned(stride);
        program.memberBegin[m] = unsigned(offset);
        program.memberEnd[m] = unsigned(offset) + globals[m].Size();
    }
    program.varyingMembersLocation = glGetUniformLocation(name, kVaryingMembersUniform);
    if (!located || program.varyingMembersLocation < 0) {
        glDeleteProgram(name);
        return false;
    }
    program.name = name;
    program.recordSize = unsigned(stride);
    program.specialize = SpecializeMerged;
    program.context = &m.specializers[variant];
    m.vertexGlsl[variant] = vertexGlsl;
    m.pixelGlsl[variant] = pixelGlsl;
    m.name[variant] = name;
    return true;
}

const MergedProgram* Effect::MergedVariant(bool flatShading) {
    if (!technique || !boundProgram || !linked) return nullptr;
    MergedPasses& m = *technique->merged;
    if (!m.tried) {
        m.tried = true;
        if (!CompileMerged(technique)) m.vertexSpirv.clear();
    }
    const int variant = flatShading ? 0 : 1;
    if (m.vertexSpirv.empty() || m.failed[variant]) return nullptr;
    if (!m.name[variant] && !LinkMerged(technique, variant)) {
        m.failed[variant] = true;
        return nullptr;
    }
    return &m.program[variant];
}

void Effect::PackDraw(const MergedProgram* program, unsigned char* record) {
    const MergedPasses& m = *technique->merged;
    const int variant = program == &m.program[0] ? 0 : 1;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const GLint offset = m.offsets[variant][i];
        if (offset < 0) continue;
        const Parameter& p = parameters[i];
        const std::uint32_t* value = &committed[p.offset];
        if (m.rowMajor[variant][i]) {
            // The shader's mul(v, M) reads the D3DX rows as GL columns.
            std::uint32_t transposed[16];
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) transposed[c * 4 + r] = value[r * 4 + c];
            }
            std::memcpy(record + offset, transposed, sizeof transposed);
        } else {
            std::memcpy(record + offset, value, p.global.Size());
        }
    }
    const std::uint32_t pass = std::uint32_t(activePass);
    std::memcpy(record + m.passOffset[variant], &pass, sizeof pass);
}

HRESULT Effect::SetMatrix(D3DXHANDLE handle, const D3DXMATRIX* matrix) {
    Parameter* p = FindParameter(handle);
    if (!p || !matrix || p->global.columns != 4) return D3DERR_INVALIDCALL;
    std::memcpy(&pending[p->offset], &matrix->m[0][0], 64);
    return D3D_OK;
}

HRESULT Effect::SetBool(D3DXHANDLE handle, BOOL value) {
    Parameter* p = FindParameter(handle);
    if (!p || p->global.columns != 1) return D3DERR_INVALIDCALL;
    if (p->global.kind == ShaderGlobal::Float) {
        const float f = value ? 1.0f : 0.0f;
        std::memcpy(&pending[p->offset], &f, 4);
    } else {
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
        pending[p->offset] = std::uint32_t(std::int32_t(value));
    } else {
        pending[p->offset] = value != 0.0f ? 1u : 0u;
    }
    return D3D_OK;
}

HRESULT Effect::OnLostDevice() {
    if (linked) DeletePrograms();
    return D3D_OK;
}

HRESULT Effect::OnResetDevice() {
    if (linked) return D3D_OK;
    std::string error;
    if (!LinkPrograms(&error)) {
        std::fprintf(stderr, "effect: %s\n", error.c_str());
        return E_FAIL;
    }
    return D3D_OK;
}

HRESULT CreateEffect(IDirect3DDevice9* device, const void* data, std::size_t length, const D3DXMACRO* defines,
                     LPD3DXEFFECT* effect, LPD3DXBUFFER* errors) {
    if (effect) *effect = nullptr;
    if (errors) *errors = nullptr;
    if (!device || !data || !effect) return D3DERR_INVALIDCALL;
    Effect* created = nullptr;
    std::string error;
    const HRESULT result =
        Effect::Create(AsDevice(device), static_cast<const char*>(data), length, defines, &created, &error);
    if (FAILED(result)) {
        std::fprintf(stderr, "effect: %s\n", error.c_str());
        if (errors) *errors = new TextBuffer(error);
        return result;
    }
    *effect = created;
    return D3D_OK;
}

}  // namespace

}  // namespace platform

HRESULT D3DXCreateEffectFromResourceW(IDirect3DDevice9* device, HMODULE, LPCWSTR resource, const D3DXMACRO* defines,
                                      LPD3DXINCLUDE, DWORD, LPD3DXEFFECTPOOL, LPD3DXEFFECT* effect,
                                      LPD3DXBUFFER* errors) {
    if (effect) *effect = nullptr;
    if (errors) *errors = nullptr;
    // The executable is the only module, and its resources have integer ids.
    if (!resource || !IS_INTRESOURCE(resource)) return D3DERR_INVALIDCALL;
    const EmbeddedResource* found = FindEmbeddedResource(int(reinterpret_cast<std::uintptr_t>(resource)));
    if (!found) return D3DERR_INVALIDCALL;
    return platform::CreateEffect(device, found->data, found->size, defines, effect, errors);
}

HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* srcData, UINT srcDataLen, const D3DXMACRO* defines,
                         LPD3DXINCLUDE, DWORD, LPD3DXEFFECTPOOL, LPD3DXEFFECT* effect, LPD3DXBUFFER* errors) {
    return platform::CreateEffect(device, srcData, srcDataLen, defines, effect, errors);
}
