// EffectCompiler.h -- HLSL entry points to SPIR-V to GLSL, and GLSL programs.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "D3DX9.h"

namespace platform {

enum class ShaderStage { Vertex, Pixel };

struct EffectTechniqueDesc;

// A global of the effect, as the compiled code sees it.
struct ShaderGlobal {
    enum Kind { Float, Int, Uint };
    std::string name;
    Kind kind;
    unsigned columns;  // 1 for scalars and vectors
    unsigned rows;     // vector size
    unsigned Size() const { return columns * rows * 4; }
};

// Appends the globals of from that into does not hold yet, in their order.
void AddGlobals(const std::vector<ShaderGlobal>& from, std::vector<ShaderGlobal>* into);

// The globals a pass's two entries read, as their translation finds them.
struct PassGlobals {
    std::vector<ShaderGlobal> vertex, pixel;
};
// The rule for what a technique's merged draw reads, and so the merged entry's source (see
// MergedVertexSource): every global its passes' vertex entries read, in their order. False
// where its draws go one by one: a pass's globals cannot be had (globalsOf returns false), a
// pixel entry reads a global, or the passes cannot share one entry. The effect, the build's
// precompiling tool and the tests all take it from here, so their merged sources agree.
bool MergedTechniqueSource(const std::string& source, const EffectTechniqueDesc& technique,
                           const std::function<bool(std::size_t pass, PassGlobals* globals)>& globalsOf,
                           std::string* merged);

// The GLSL name of global g in every translated stage.
std::string GlobalUniformName(const std::string& global);

// An entry point compiled when the program was built: its SPIR-V under the key of its source,
// entry, stage and defines (see ShaderKey).
struct PrecompiledShader {
    std::uint64_t key;
    const std::uint32_t* words;
    std::size_t count;
};
extern const PrecompiledShader kPrecompiledShaders[];
extern const unsigned kPrecompiledShaderCount;

// The defines as the key takes them: "name=value;" each, in order.
std::string DefinesText(const D3DXMACRO* defines);
// A 64-bit FNV-1a hash of everything that decides the SPIR-V of one entry point.
std::uint64_t ShaderKey(const std::string& source, const std::string& entry, ShaderStage stage,
                        const std::string& definesText);
const PrecompiledShader* FindPrecompiledShader(std::uint64_t key);

// The HLSL compiler with one set of defines, kept for every entry point of an effect: the
// compiler's built-in tables are made once per stage for as long as it lives. An entry point
// compiled when the program was built is taken as it is unless told otherwise; the compiler
// itself starts at the first entry point that needs it.
class HlslCompiler {
public:
    explicit HlslCompiler(const D3DXMACRO* defines, bool usePrecompiled = true);
    ~HlslCompiler();
    HlslCompiler(const HlslCompiler&) = delete;
    HlslCompiler& operator=(const HlslCompiler&) = delete;

    // Compiles one entry point of the HLSL source to SPIR-V. On failure error holds the
    // compiler's message.
    bool Compile(const std::string& source, const std::string& entry, ShaderStage stage,
                 std::vector<std::uint32_t>* spirv, std::string* error);

private:
    struct State;
    State* state;
};

// How many HLSL compilers have started in this process.
unsigned HlslCompilerStarts();

// One entry point with a compiler of its own.
bool CompileEntryPoint(const std::string& source, const std::string& entry, ShaderStage stage,
                       const D3DXMACRO* defines, std::vector<std::uint32_t>* spirv, std::string* error,
                       bool usePrecompiled = true);

// GLSL for a stage: attributes and varyings located by semantic (so stages and vertex
// declarations meet), the globals as plain uniforms, colour varyings flat when asked.
bool TranslateToGlsl(const std::vector<std::uint32_t>& spirv, ShaderStage stage, bool flatColors, std::string* glsl,
                     std::vector<ShaderGlobal>* globals, std::string* error);

// The most members a merged draw's record has: its globals and its pass.
constexpr unsigned kMaxVaryingMembers = 32;

// The record of one draw that a merged vertex shader reads from its storage buffer.
struct MergedRecord {
    struct Member {
        std::string name;
        unsigned offset;  // bytes into the record
        unsigned size;
        bool rowMajor;
    };
    unsigned stride = 0;          // bytes from one draw's record to the next
    std::vector<Member> members;  // in the order of the source's record
    GLuint drawIndexLocation = 0;  // the attribute that carries a vertex's draw
};

// GLSL for the merged vertex entry (see MergedVertexSource) that reads per draw the members in
// varying (bit i: member i), its storage buffer at binding 0, and the layout of its records.
// Fails where the entry reads a global outside its records.
bool TranslateMergedVertex(const std::vector<std::uint32_t>& spirv, bool flatColors, unsigned varying,
                           std::string* glsl, MergedRecord* record, std::string* error);

}  // namespace platform
