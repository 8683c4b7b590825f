// EffectCompiler.cpp -- shaderc for HLSL to SPIR-V, SPIRV-Cross for SPIR-V to GLSL, GL for linking.
#include "EffectCompiler.h"

#include <shaderc/shaderc.h>
#include <spirv_cross/spirv_cross_c.h>

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "EffectParser.h"
#include "Fnv1a.h"
#include "GLDecode.h"

namespace platform {

// Names alone decide whether two globals are the same: a later global with a known name is dropped
// even if its kind or shape differs. The check is quadratic in the list length.
void AddGlobals(const std::vector<ShaderGlobal>& from, std::vector<ShaderGlobal>* into) {
    for (const ShaderGlobal& global : from) {
        bool known = false;
        for (const ShaderGlobal& held : *into) known = known || held.name == global.name;
        if (!known) into->push_back(global);
    }
}

// Gathers, pass by pass, the globals each vertex entry reads into one list, keeping the first
// occurrence of each name. It then hands that list to MergedVertexSource. The merged string is
// written only when every pass qualifies.
bool MergedTechniqueSource(const std::string& source, const EffectTechniqueDesc& technique,
                           const std::function<bool(std::size_t pass, PassGlobals* globals)>& globalsOf,
                           std::string* merged) {
    std::vector<ShaderGlobal> read;
    for (std::size_t pass = 0; pass < technique.passes.size(); ++pass) {
        PassGlobals globals;
        // One pass that cannot report its globals, or whose pixel entry reads any global, stops
        // the whole technique from merging before MergedVertexSource is reached.
        if (!globalsOf(pass, &globals) || !globals.pixel.empty()) return false;
        AddGlobals(globals.vertex, &read);
    }
    return MergedVertexSource(source, technique, read, merged);
}

// Pairs with ReflectGlobals, which names every uniform block it finds gGlobals, so a member of
// that block is reached under this dotted name.
std::string GlobalUniformName(const std::string& global) { return "gGlobals." + global; }

// Example: {{"A","1"},{"B",null},{null,...}} gives "A=1;B=;". A null array gives "". A null
// definition and an empty one give the same text, and so the same key.
std::string DefinesText(const D3DXMACRO* defines) {
    std::string text;
    for (const D3DXMACRO* macro = defines; macro && macro->Name; ++macro) {
        text += macro->Name;
        text += '=';
        text += macro->Definition ? macro->Definition : "";
        text += ';';
    }
    return text;
}

std::uint64_t ShaderKey(const std::string& source, const std::string& entry, ShaderStage stage,
                        const std::string& definesText) {
    // Each part is followed by a separator byte, so part boundaries enter the hash. Without it,
    // sources "ab" and entry "c" would hash like "a" and "bc".
    std::uint64_t hash = kFnv1aStart;
    auto add = [&hash](const std::string& text) {
        const unsigned char separator = 0xFF;  // a byte no text holds
        // The text is hashed first and the separator is chained onto that result.
        hash = Fnv1a(&separator, 1, Fnv1a(text.data(), text.size(), hash));
    };
    add(source);
    add(entry);
    add(stage == ShaderStage::Vertex ? "vs" : "ps");
    add(definesText);
    return hash;
}

// Linear scan of the built-in table; returns the first entry with the key, or nullptr when none
// matches.
const PrecompiledShader* FindPrecompiledShader(std::uint64_t key) {
    for (unsigned i = 0; i < kPrecompiledShaderCount; ++i) {
        if (kPrecompiledShaders[i].key == key) return &kPrecompiledShaders[i];
    }
    return nullptr;
}

namespace {
// Incremented once per State::Start and read back through HlslCompilerStarts. A compile served
// from the precompiled table never touches it.
unsigned gCompilerStarts = 0;
}  // namespace

unsigned HlslCompilerStarts() { return gCompilerStarts; }

// Kept behind a pointer so the header needs no shaderc types. macros still points into the
// caller's array and is only read in Start.
struct HlslCompiler::State {
    std::string defines;
    const D3DXMACRO* macros = nullptr;
    bool usePrecompiled = true;
    bool started = false;
    shaderc_compiler_t compiler = nullptr;
    shaderc_compile_options_t options = nullptr;

    // started is set before anything can fail, so a failed initialisation is never retried and
    // every later Compile reports it.
    void Start() {
        started = true;
        ++gCompilerStarts;
        compiler = shaderc_compiler_initialize();
        options = shaderc_compile_options_initialize();
        // Without options nothing is configured. Compile checks both handles, so a compiler
        // started without options is never used.
        if (!options) return;
        shaderc_compile_options_set_source_language(options, shaderc_source_language_hlsl);
        shaderc_compile_options_set_target_env(options, shaderc_target_env_opengl, shaderc_env_version_opengl_4_5);
        // Keeps each input's and output's semantic on it, which is what the stages meet by.
        shaderc_compile_options_set_hlsl_functionality1(options, true);
        // Auto-assigned locations only cover what has none. LocateInterface later overwrites every
        // stage input and output location by semantic.
        shaderc_compile_options_set_auto_map_locations(options, true);
        shaderc_compile_options_set_auto_bind_uniforms(options, true);
        // A vertex output POSITION0 is the clip position.
        shaderc_compile_options_add_macro_definition(options, "POSITION0", 9, "SV_Position", 11);
        for (const D3DXMACRO* macro = macros; macro && macro->Name; ++macro) {
            const char* value = macro->Definition ? macro->Definition : "";
            shaderc_compile_options_add_macro_definition(options, macro->Name, std::strlen(macro->Name), value,
                                                         std::strlen(value));
        }
    }
};

// The defines are read at the first compile, while the caller's array still lives.
HlslCompiler::HlslCompiler(const D3DXMACRO* defines, bool usePrecompiled) : state(new State) {
    // The key text is built now, while the caller's defines are certainly alive; the raw pointer
    // is only dereferenced later if shaderc has to start.
    state->defines = DefinesText(defines);
    state->macros = defines;
    state->usePrecompiled = usePrecompiled;
}

// Only handles that Start actually created are released, so a compiler that never started frees
// nothing but its State.
HlslCompiler::~HlslCompiler() {
    if (state->options) shaderc_compile_options_release(state->options);
    if (state->compiler) shaderc_compiler_release(state->compiler);
    delete state;
}

// A precompiled entry is tried first and costs no compiler start. Otherwise shaderc is started on
// first need and the same instance serves every later entry point.
bool HlslCompiler::Compile(const std::string& source, const std::string& entry, ShaderStage stage,
                           std::vector<std::uint32_t>* spirv, std::string* error) {
    if (state->usePrecompiled) {
        // The key uses the defines text captured at construction, so it matches the one the build
        // used only if the defines are identical in order and content.
        if (const PrecompiledShader* ready = FindPrecompiledShader(ShaderKey(source, entry, stage, state->defines))) {
            spirv->assign(ready->words, ready->words + ready->count);
            return true;
        }
    }
    if (!state->started) state->Start();
    // Reached on every call once a start has failed, since started stays true.
    if (!state->compiler || !state->options) {
        *error = "the shader compiler did not start";
        return false;
    }
    const shaderc_shader_kind kind = stage == ShaderStage::Vertex ? shaderc_vertex_shader : shaderc_fragment_shader;
    shaderc_compilation_result_t result = shaderc_compile_into_spv(state->compiler, source.data(), source.size(),
                                                                   kind, "effect", entry.c_str(), state->options);
    const bool ok = result && shaderc_result_get_compilation_status(result) == shaderc_compilation_status_success;
    if (ok) {
        const std::size_t bytes = shaderc_result_get_length(result);
        // SPIR-V is a stream of 32-bit words; bytes / 4 sizes the vector, and the full byte count
        // is copied into it.
        spirv->resize(bytes / 4);
        std::memcpy(spirv->data(), shaderc_result_get_bytes(result), bytes);
    } else {
        // A null result or an empty message falls back to "did not compile", always prefixed by
        // the entry name.
        const std::string message = result ? shaderc_result_get_error_message(result) : "";
        *error = entry + ": " + (message.empty() ? std::string("did not compile") : message);
    }
    // The result is released on both success and failure paths.
    if (result) shaderc_result_release(result);
    return ok;
}

// Each call builds its own compiler, so every call that misses the precompiled table starts
// shaderc again and adds to HlslCompilerStarts.
bool CompileEntryPoint(const std::string& source, const std::string& entry, ShaderStage stage,
                       const D3DXMACRO* defines, std::vector<std::uint32_t>* spirv, std::string* error,
                       bool usePrecompiled) {
    HlslCompiler compiler(defines, usePrecompiled);
    return compiler.Compile(source, entry, stage, spirv, error);
}

namespace {

// Returns "" rather than null so callers can concatenate and report the semantic directly.
const char* SemanticOf(spvc_compiler compiler, SpvId id) {
    const char* semantic = spvc_compiler_get_decoration_string(compiler, id, SpvDecorationUserSemantic);
    return semantic ? semantic : "";
}

// Case-insensitive prefix match. "SV_Target" gives 0, "sv_target3" gives 3, "SV_Target9" gives -1
// because only targets 0 to 7 exist.
int TargetLocation(const char* semantic) {
    if (strncasecmp(semantic, "SV_TARGET", 9) != 0) return -1;
    const int index = semantic[9] ? std::atoi(semantic + 9) : 0;
    return index >= 0 && index < 8 ? index : -1;
}

// Renames and relocates every stage input and output by its semantic.
bool LocateInterface(spvc_compiler compiler, spvc_resources resources, ShaderStage stage, bool flatColors,
                     std::string* error) {
    // Inputs are handled before outputs; the first unsupported semantic in either list ends the
    // translation.
    const spvc_resource_type types[2] = {SPVC_RESOURCE_TYPE_STAGE_INPUT, SPVC_RESOURCE_TYPE_STAGE_OUTPUT};
    for (spvc_resource_type type : types) {
        const bool input = type == SPVC_RESOURCE_TYPE_STAGE_INPUT;
        const spvc_reflected_resource* list = nullptr;
        std::size_t count = 0;
        spvc_resources_get_resource_list_for_type(resources, type, &list, &count);
        for (std::size_t i = 0; i < count; ++i) {
            const char* semantic = SemanticOf(compiler, list[i].id);
            int location = -1;
            std::string name;
            // Vertex inputs become attributes, pixel outputs become render targets. Everything
            // else, meaning vertex outputs and pixel inputs, shares the varying location and vary_
            // name, so the two stages link by semantic.
            if (stage == ShaderStage::Vertex && input) {
                location = SemanticAttributeLocation(semantic);
                name = std::string("attr_") + semantic;
            } else if (stage == ShaderStage::Pixel && !input) {
                // COLORn and SV_Targetn are render target n.
                location = IsColorSemantic(semantic) ? SemanticVaryingLocation(semantic) : TargetLocation(semantic);
                name = std::string("target_") + semantic;
            } else {
                location = SemanticVaryingLocation(semantic);
                name = std::string("vary_") + semantic;
                // Applied in the varying branch, so both the vertex output and the matching pixel
                // input get flat when both stages are translated with flatColors.
                if (flatColors && IsColorSemantic(semantic)) {
                    spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationFlat, 0);
                }
            }
            // Any semantic without a location fails the whole stage, with the semantic named in
            // the error.
            if (location < 0) {
                *error = std::string("unsupported semantic '") + semantic + "'";
                return false;
            }
            spvc_compiler_set_name(compiler, list[i].id, name.c_str());
            spvc_compiler_set_decoration(compiler, list[i].id, SpvDecorationLocation, unsigned(location));
        }
    }
    return true;
}

// Flattens each uniform block's members into globals in block order. It accepts float scalars,
// vectors and 4x4 matrices, and scalar int and uint; booleans are reported as Uint.
bool ReflectGlobals(spvc_compiler compiler, spvc_resources resources, std::vector<ShaderGlobal>* globals,
                    std::string* error) {
    const spvc_reflected_resource* list = nullptr;
    std::size_t count = 0;
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_UNIFORM_BUFFER, &list, &count);
    for (std::size_t i = 0; i < count; ++i) {
        spvc_compiler_set_name(compiler, list[i].id, "gGlobals");
        spvc_type block = spvc_compiler_get_type_handle(compiler, list[i].base_type_id);
        const unsigned members = spvc_type_get_num_member_types(block);
        for (unsigned m = 0; m < members; ++m) {
            spvc_type member = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(block, m));
            ShaderGlobal global;
            global.name = spvc_compiler_get_member_name(compiler, list[i].base_type_id, m);
            global.columns = spvc_type_get_columns(member);
            global.rows = spvc_type_get_vector_size(member);
            switch (spvc_type_get_basetype(member)) {
                case SPVC_BASETYPE_FP32: global.kind = ShaderGlobal::Float; break;
                case SPVC_BASETYPE_INT32: global.kind = ShaderGlobal::Int; break;
                case SPVC_BASETYPE_UINT32:
                case SPVC_BASETYPE_BOOLEAN: global.kind = ShaderGlobal::Uint; break;
                default: *error = "global '" + global.name + "' has an unsupported type"; return false;
            }
            // Examples: float3 has columns 1 and rows 3 and passes. float4x4 passes. float3x4 is a
            // matrix not 4x4 and fails. int2 is a non-float vector and fails. Any array fails.
            const bool matrix = global.columns > 1;
            if (spvc_type_get_num_array_dimensions(member) != 0 || (matrix && (global.columns != 4 || global.rows != 4)) ||
                (matrix && global.kind != ShaderGlobal::Float) || (!matrix && global.kind != ShaderGlobal::Float && global.rows != 1)) {
                *error = "global '" + global.name + "' has an unsupported type";
                return false;
            }
            globals->push_back(global);
        }
    }
    return true;
}

}  // namespace

namespace {

// The SPIR-V with the value of specialization constant 0, a 32-bit scalar, set to value; false
// when it has no such constant.
bool Specialize(std::vector<std::uint32_t>* spirv, std::uint32_t value) {
    // These are the SPIR-V opcodes OpDecorate and OpSpecConstant and the decoration SpecId. The
    // module header is five words. Each instruction's first word holds its word count in the high
    // half and its opcode in the low half.
    const std::uint32_t kOpDecorate = 71, kOpSpecConstant = 50, kDecorationSpecId = 1;
    std::vector<std::uint32_t>& words = *spirv;
    const std::size_t header = 5;
    std::uint32_t id = 0;
    bool found = false;
    // Round 0 finds the id decorated SpecId 0, keeping the last match. Round 1 patches the
    // OpSpecConstant defining that id, whose fourth word is the literal value.
    for (int round = 0; round < 2; ++round) {
        for (std::size_t at = header; at < words.size();) {
            const std::uint32_t count = words[at] >> 16, opcode = words[at] & 0xFFFFu;
            // A zero count or an instruction running past the end stops the walk instead of
            // looping or reading out of bounds.
            if (count == 0 || at + count > words.size()) return false;
            if (round == 0 && opcode == kOpDecorate && count == 4 && words[at + 2] == kDecorationSpecId &&
                words[at + 3] == 0) {
                id = words[at + 1];
                found = true;
            } else if (round == 1 && found && opcode == kOpSpecConstant && count == 4 && words[at + 2] == id) {
                words[at + 3] = value;
                return true;
            }
            at += count;
        }
    }
    return false;
}

// Requires exactly one storage buffer, binds it at 0, and reads the stride and member offsets of
// its runtime array. The draw-index attribute location is taken from the merged draw semantic.
bool ReflectRecord(spvc_compiler compiler, spvc_resources resources, MergedRecord* record, std::string* error) {
    const spvc_reflected_resource* list = nullptr;
    std::size_t count = 0;
    spvc_resources_get_resource_list_for_type(resources, SPVC_RESOURCE_TYPE_STORAGE_BUFFER, &list, &count);
    if (count != 1) {
        *error = "the merged entry has no buffer of draws";
        return false;
    }
    spvc_compiler_set_decoration(compiler, list[0].id, SpvDecorationBinding, 0);
    // Nothing writes the records while the batch draws: each is read once per vertex however
    // often the entry uses it.
    spvc_compiler_set_decoration(compiler, list[0].id, SpvDecorationRestrict, 0);
    // The buffer's block holds one runtime array of the records.
    const spvc_type block = spvc_compiler_get_type_handle(compiler, list[0].base_type_id);
    unsigned stride = 0;
    if (spvc_type_get_num_member_types(block) != 1 ||
        spvc_compiler_type_struct_member_array_stride(compiler, block, 0, &stride) != SPVC_SUCCESS) {
        *error = "the merged entry's buffer is not an array of draws";
        return false;
    }
    const spvc_type array = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(block, 0));
    const SpvId structId = spvc_type_get_base_type_id(array);
    const unsigned members = spvc_type_get_num_member_types(array);
    record->stride = stride;
    record->members.clear();
    for (unsigned m = 0; m < members; ++m) {
        const spvc_type member = spvc_compiler_get_type_handle(compiler, spvc_type_get_member_type(array, m));
        unsigned offset = 0;
        spvc_compiler_type_struct_member_offset(compiler, array, m, &offset);
        // Byte size from the shape: float4x4 gives 4*4*4 = 64, float3 gives 1*3*4 = 12.
        const unsigned size = spvc_type_get_columns(member) * spvc_type_get_vector_size(member) * 4;
        const char* name = spvc_compiler_get_member_name(compiler, structId, m);
        record->members.push_back(MergedRecord::Member{
            name ? name : "", offset, size,
            spvc_compiler_has_member_decoration(compiler, structId, m, SpvDecorationRowMajor) != SPVC_FALSE});
        // Example: with stride 80, a 16-byte member at offset 64 fits; at offset 72 it would end
        // at 88 and fail.
        if (offset + size > stride) {
            *error = "a member of the merged record lies outside it";
            return false;
        }
    }
    const int location = SemanticAttributeLocation(kMergedDrawSemantic);
    if (location < 0) return false;
    record->drawIndexLocation = GLuint(location);
    return true;
}

// All SPIRV-Cross objects here are owned by the context. With merged set, globals found outside
// the record are collected only to be refused, and the record layout is reflected instead.
bool Translate(const std::vector<std::uint32_t>& spirv, ShaderStage stage, bool flatColors, std::string* glsl,
               std::vector<ShaderGlobal>* globals, MergedRecord* merged, std::string* error) {
    spvc_context context = nullptr;
    if (spvc_context_create(&context) != SPVC_SUCCESS) {
        *error = "SPIRV-Cross did not start";
        return false;
    }
    bool ok = false;
    spvc_parsed_ir ir = nullptr;
    spvc_compiler compiler = nullptr;
    spvc_compiler_options options = nullptr;
    spvc_resources resources = nullptr;
    if (spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir) == SPVC_SUCCESS &&
        spvc_context_create_compiler(context, SPVC_BACKEND_GLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP, &compiler) ==
            SPVC_SUCCESS &&
        spvc_compiler_create_compiler_options(compiler, &options) == SPVC_SUCCESS &&
        spvc_compiler_create_shader_resources(compiler, &resources) == SPVC_SUCCESS) {
        // Desktop GLSL 4.50, the same level the HLSL compile targets.
        spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_GLSL_VERSION, 450);
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_ES, SPVC_FALSE);
        // Plain uniforms take one small update per changed parameter, where a uniform block
        // would be rewritten whole at every draw.
        spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_GLSL_EMIT_UNIFORM_BUFFER_AS_PLAIN_UNIFORMS,
                                       SPVC_TRUE);
        // Each record member is read once, into a temporary, however often the entry uses it.
        if (merged) spvc_compiler_options_set_bool(options, SPVC_COMPILER_OPTION_FORCE_TEMPORARY, SPVC_TRUE);
        spvc_compiler_install_compiler_options(compiler, options);
        const char* source = nullptr;
        std::vector<ShaderGlobal> outside;
        if (LocateInterface(compiler, resources, stage, flatColors, error) &&
            ReflectGlobals(compiler, resources, merged ? &outside : globals, error) &&
            (!merged || ReflectRecord(compiler, resources, merged, error))) {
            // A merged entry must read everything through its records; the first outside global is
            // named in the error.
            if (!outside.empty()) {
                *error = "the merged entry reads global '" + outside[0].name + "' outside its records";
            } else if (spvc_compiler_compile(compiler, &source) == SPVC_SUCCESS && source) {
                *glsl = source;
                ok = true;
            } else {
                *error = spvc_context_get_last_error_string(context);
            }
        }
    } else {
        *error = spvc_context_get_last_error_string(context);
    }
    // Destroying the context frees the parsed IR, compiler, options and resources on every path.
    spvc_context_destroy(context);
    return ok;
}

}  // namespace

bool TranslateToGlsl(const std::vector<std::uint32_t>& spirv, ShaderStage stage, bool flatColors, std::string* glsl,
                     std::vector<ShaderGlobal>* globals, std::string* error) {
    return Translate(spirv, stage, flatColors, glsl, globals, nullptr, error);
}

bool TranslateMergedVertex(const std::vector<std::uint32_t>& spirv, bool flatColors, unsigned varying,
                           std::string* glsl, MergedRecord* record, std::string* error) {
    // The caller's SPIR-V is copied so the same module can be specialised for other varying sets.
    std::vector<std::uint32_t> specialized = spirv;
    if (!Specialize(&specialized, varying)) {
        *error = "the merged entry has no constant of the members read per draw";
        return false;
    }
    // Passing no globals list sends any uniform-block members to the outside check in Translate.
    return Translate(specialized, ShaderStage::Vertex, flatColors, glsl, nullptr, record, error);
}

}  // namespace platform
