// EffectParser.cpp -- reading technique/pass blocks: names, render states and shader entry points.
#include "EffectParser.h"

#include <cctype>
#include <cstdlib>
#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// One named value a render state can take in a pass.
struct StateValue {
    const char* name;
    DWORD value;
};

// Each table ends with a null name, which stops the lookup in ParseStateValue.
const StateValue kBools[] = {{"TRUE", TRUE}, {"FALSE", FALSE}, {nullptr, 0}};
const StateValue kCullModes[] = {{"NONE", D3DCULL_NONE}, {"CW", D3DCULL_CW}, {"CCW", D3DCULL_CCW}, {nullptr, 0}};
const StateValue kShadeModes[] = {{"FLAT", D3DSHADE_FLAT}, {"GOURAUD", D3DSHADE_GOURAUD}, {nullptr, 0}};
const StateValue kFillModes[] = {
    {"POINT", D3DFILL_POINT}, {"WIREFRAME", D3DFILL_WIREFRAME}, {"SOLID", D3DFILL_SOLID}, {nullptr, 0}};
const StateValue kBlends[] = {
    {"ZERO", D3DBLEND_ZERO},           {"ONE", D3DBLEND_ONE},
    {"SRCCOLOR", D3DBLEND_SRCCOLOR},   {"INVSRCCOLOR", D3DBLEND_INVSRCCOLOR},
    {"SRCALPHA", D3DBLEND_SRCALPHA},   {"INVSRCALPHA", D3DBLEND_INVSRCALPHA},
    {"DESTALPHA", D3DBLEND_DESTALPHA}, {"INVDESTALPHA", D3DBLEND_INVDESTALPHA},
    {"DESTCOLOR", D3DBLEND_DESTCOLOR}, {"INVDESTCOLOR", D3DBLEND_INVDESTCOLOR},
    {nullptr, 0}};
const StateValue kCompares[] = {
    {"NEVER", D3DCMP_NEVER},     {"LESS", D3DCMP_LESS},         {"EQUAL", D3DCMP_EQUAL},
    {"LESSEQUAL", D3DCMP_LESSEQUAL}, {"GREATER", D3DCMP_GREATER}, {"NOTEQUAL", D3DCMP_NOTEQUAL},
    {"GREATEREQUAL", D3DCMP_GREATEREQUAL}, {"ALWAYS", D3DCMP_ALWAYS}, {nullptr, 0}};
const StateValue kBlendOps[] = {
    {"ADD", D3DBLENDOP_ADD}, {"SUBTRACT", D3DBLENDOP_SUBTRACT}, {"REVSUBTRACT", D3DBLENDOP_REVSUBTRACT},
    {"MIN", D3DBLENDOP_MIN}, {"MAX", D3DBLENDOP_MAX}, {nullptr, 0}};

struct StateName {
    const char* name;
    D3DRENDERSTATETYPE state;
    // Every state also accepts a number, even one that has named values.
    const StateValue* values;  // null: a number
};

const StateName kStates[] = {
    {"CULLMODE", D3DRS_CULLMODE, kCullModes},
    {"ZENABLE", D3DRS_ZENABLE, kBools},
    {"ZWRITEENABLE", D3DRS_ZWRITEENABLE, kBools},
    {"ZFUNC", D3DRS_ZFUNC, kCompares},
    {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE, kBools},
    {"SRCBLEND", D3DRS_SRCBLEND, kBlends},
    {"DESTBLEND", D3DRS_DESTBLEND, kBlends},
    {"BLENDOP", D3DRS_BLENDOP, kBlendOps},
    {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE, kBools},
    {"ALPHAFUNC", D3DRS_ALPHAFUNC, kCompares},
    {"ALPHAREF", D3DRS_ALPHAREF, nullptr},
    {"SHADEMODE", D3DRS_SHADEMODE, kShadeModes},
    {"FILLMODE", D3DRS_FILLMODE, kFillModes},
    {"LIGHTING", D3DRS_LIGHTING, kBools},
};

std::string Upper(const std::string& text) {
    std::string out = text;
    // ASCII upper case, so state names and values match whatever case the source uses.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A scanner over the source that skips comments and counts lines.
class Scanner {
public:
    // Holds a reference to the text, which must outlive the scanner and not change while it scans.
    explicit Scanner(const std::string& text) : text(text) {}

    std::size_t Position() const { return pos; }
    int Line() const { return line; }
    // Skips spaces and comments first, so trailing comments count as the end.
    bool AtEnd() { SkipSpace(); return pos >= text.size(); }

    // The next token: an identifier or number, or a single punctuation character.
    std::string Next() {
        SkipSpace();
        // At the end the token is empty, which matches no keyword or punctuation the parsers
        // expect.
        if (pos >= text.size()) return std::string();
        const std::size_t start = pos;
        // Dots, signs and digits join words, so 1.0, -1 and 0x10 each come back as one token.
        if (IsWord(text[pos])) {
            while (pos < text.size() && IsWord(text[pos])) ++pos;
        } else if (text[pos] == '"') {
            // A quoted string is one token with its quotes; an unterminated one runs to the end of
            // the text.
            ++pos;
            while (pos < text.size() && text[pos] != '"') Advance();
            if (pos < text.size()) ++pos;
        } else {
            ++pos;
        }
        return text.substr(start, pos - start);
    }

    // Restores both position and line, so peeking never changes the line reported in errors.
    std::string Peek() {
        const std::size_t savedPos = pos;
        const int savedLine = line;
        std::string token = Next();
        pos = savedPos;
        line = savedLine;
        return token;
    }

private:
    static bool IsWord(char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-' || c == '+';
    }

    void Advance() {
        // Counting lines here gives Fail the line number of the token it is reporting.
        if (text[pos] == '\n') ++line;
        ++pos;
    }

    void SkipSpace() {
        while (pos < text.size()) {
            if (std::isspace(static_cast<unsigned char>(text[pos]))) {
                Advance();
            } else if (text.compare(pos, 2, "//") == 0) {
                while (pos < text.size() && text[pos] != '\n') ++pos;
            } else if (text.compare(pos, 2, "/*") == 0) {
                pos += 2;
                while (pos < text.size() && text.compare(pos, 2, "*/") != 0) Advance();
                // An unterminated block comment ends the text.
                pos = pos < text.size() ? pos + 2 : pos;
            } else {
                return;
            }
        }
    }

    const std::string& text;
    std::size_t pos = 0;
    int line = 1;
};

// Always returns false, so parsers can report and give up in one statement.
bool Fail(const Scanner& scanner, const std::string& message, std::string* error) {
    *error = "line " + std::to_string(scanner.Line()) + ": " + message;
    return false;
}

bool Expect(Scanner& scanner, const char* token, std::string* error) {
    const std::string got = scanner.Next();
    if (got == token) return true;
    return Fail(scanner, std::string("expected '") + token + "' but found '" + got + "'", error);
}

// Skips an annotation block "< ... >" when one follows.
void SkipAnnotations(Scanner& scanner) {
    // Skips tokens up to and including the first closing angle bracket.
    if (scanner.Peek() != "<") return;
    while (!scanner.AtEnd() && scanner.Next() != ">") {
    }
}

// "compile vs_2_0 VS()" -> "VS".
bool ParseShaderAssignment(Scanner& scanner, std::string* entry, std::string* error) {
    const std::string keyword = scanner.Next();
    // A NULL shader leaves the entry empty; ParseTechnique then rejects the pass.
    if (keyword == "NULL" || keyword == "null") {
        entry->clear();
        return Expect(scanner, ";", error);
    }
    if (keyword != "compile") return Fail(scanner, "expected 'compile' but found '" + keyword + "'", error);
    const std::string profile = scanner.Next();
    // The profile is only required to be present; its value is not used.
    if (profile.empty()) return Fail(scanner, "expected a shader profile", error);
    *entry = scanner.Next();
    if (entry->empty() || !(std::isalpha(static_cast<unsigned char>((*entry)[0])) || (*entry)[0] == '_')) {
        return Fail(scanner, "expected a shader entry point", error);
    }
    if (!Expect(scanner, "(", error)) return false;
    // Only an empty argument list is accepted.
    if (scanner.Peek() != ")") return Fail(scanner, "entry point arguments are not supported", error);
    scanner.Next();
    return Expect(scanner, ";", error);
}

bool ParseStateValue(Scanner& scanner, const StateName& state, DWORD* value, std::string* error) {
    const std::string token = scanner.Next();
    // strtoul with base 0 reads 0x10 as hex and a leading 0 as octal.
    if (!token.empty() && (std::isdigit(static_cast<unsigned char>(token[0])))) {
        *value = static_cast<DWORD>(std::strtoul(token.c_str(), nullptr, 0));
    } else if (state.values) {
        const std::string upper = Upper(token);
        const StateValue* v = state.values;
        while (v->name && upper != v->name) ++v;
        if (!v->name) return Fail(scanner, "unknown value '" + token + "' for " + state.name, error);
        *value = v->value;
    } else {
        return Fail(scanner, "expected a number for " + std::string(state.name), error);
    }
    return Expect(scanner, ";", error);
}

bool ParsePass(Scanner& scanner, EffectPassDesc* pass, std::string* error) {
    const std::string name = scanner.Next();
    // A missing name reads the opening brace as the name, which is rejected here.
    if (name == "{") return Fail(scanner, "a pass needs a name", error);
    pass->name = name;
    SkipAnnotations(scanner);
    if (!Expect(scanner, "{", error)) return false;
    for (;;) {
        if (scanner.AtEnd()) return Fail(scanner, "unterminated pass '" + pass->name + "'", error);
        const std::string key = scanner.Next();
        if (key == "}") return true;
        // Every key, state or shader, must be followed by an equals sign.
        if (!Expect(scanner, "=", error)) return false;
        const std::string upper = Upper(key);
        if (upper == "VERTEXSHADER") {
            if (!ParseShaderAssignment(scanner, &pass->vertexShader, error)) return false;
            continue;
        }
        if (upper == "PIXELSHADER") {
            if (!ParseShaderAssignment(scanner, &pass->pixelShader, error)) return false;
            continue;
        }
        const StateName* state = nullptr;
        for (const StateName& candidate : kStates) {
            // The names in kStates differ, so at most one matches.
            if (upper == candidate.name) state = &candidate;
        }
        if (!state) return Fail(scanner, "unsupported pass state '" + key + "'", error);
        DWORD value = 0;
        if (!ParseStateValue(scanner, *state, &value, error)) return false;
        // A state set twice is kept twice and applied in that order by BeginPass.
        pass->states.emplace_back(state->state, value);
    }
}

bool ParseTechnique(Scanner& scanner, EffectTechniqueDesc* technique, std::string* error) {
    const std::string name = scanner.Next();
    if (name == "{" || name.empty()) return Fail(scanner, "a technique needs a name", error);
    technique->name = name;
    SkipAnnotations(scanner);
    if (!Expect(scanner, "{", error)) return false;
    for (;;) {
        if (scanner.AtEnd()) return Fail(scanner, "unterminated technique '" + technique->name + "'", error);
        const std::string token = scanner.Next();
        if (token == "}") break;
        // The pass keyword is matched in lower case only.
        if (token != "pass") return Fail(scanner, "expected 'pass' but found '" + token + "'", error);
        EffectPassDesc pass;
        if (!ParsePass(scanner, &pass, error)) return false;
        // Both stages are required because every pass is drawn by a linked pair.
        if (pass.vertexShader.empty() || pass.pixelShader.empty()) {
            return Fail(scanner, "pass '" + pass.name + "' needs a vertex and a pixel shader", error);
        }
        technique->passes.push_back(pass);
    }
    if (technique->passes.empty()) return Fail(scanner, "technique '" + technique->name + "' has no pass", error);
    return true;
}

void Blank(std::string* source, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        // Newlines stay, so the compiler still reports the line numbers of the original source.
        if ((*source)[i] != '\n' && (*source)[i] != '\r') (*source)[i] = ' ';
    }
}

}  // namespace

bool ParseEffectTechniques(std::string* source, std::vector<EffectTechniqueDesc>* techniques, std::string* error) {
    techniques->clear();
    // Each block spans from its technique keyword to just after its closing brace.
    std::vector<std::pair<std::size_t, std::size_t>> blocks;
    {
        Scanner scanner(*source);
        // Braces of functions and structs are counted, so only top-level techniques are parsed.
        int depth = 0;
        while (!scanner.AtEnd()) {
            const std::size_t start = scanner.Position();
            const std::string token = scanner.Next();
            if (token == "{") {
                ++depth;
            } else if (token == "}") {
                --depth;
            } else if (depth == 0 && (token == "technique" || token == "technique9")) {
                EffectTechniqueDesc technique;
                // On error the list is left partly filled and the source is not blanked.
                if (!ParseTechnique(scanner, &technique, error)) return false;
                techniques->push_back(technique);
                blocks.emplace_back(start, scanner.Position());
            }
        }
    }
    // Blanked only after scanning, while the scanner no longer reads the text.
    for (const auto& block : blocks) Blank(source, block.first, block.second);
    return true;
}

const char kMergedVertexEntry[] = "MergedVertexEntry_";
const char kMergedPassGlobal[] = "gMergedPass_";
const char kMergedDrawSemantic[] = "BLENDINDICES0";

namespace {

// A C identifier: a letter or underscore, then letters, digits or underscores.
bool IsName(const std::string& token) {
    if (token.empty() || !(std::isalpha(static_cast<unsigned char>(token[0])) || token[0] == '_')) return false;
    for (char c : token) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
    }
    return true;
}

// A function's definition as the merged entry repeats it: the tokens of each part joined by
// single spaces, so that layout and comments do not tell two equal signatures apart.
struct Signature {
    std::string returnType;
    std::string parameters;
    std::string semantic;  // what stands between the parameter list and the body
    std::vector<std::string> arguments;  // the parameters' names

    // The argument names follow from the parameter text, so they are not compared.
    bool operator==(const Signature& o) const {
        return returnType == o.returnType && parameters == o.parameters && semantic == o.semantic;
    }
};

void Join(std::string* text, const std::string& token) {
    if (!text->empty()) *text += ' ';
    *text += token;
}

// The top-level definition of function name; false when the source has none.
bool FindSignature(const std::string& source, const std::string& name, Signature* out) {
    Scanner scanner(source);
    int depth = 0;
    std::string previous;
    while (!scanner.AtEnd()) {
        const std::string token = scanner.Next();
        if (token == "{") ++depth;
        else if (token == "}") --depth;
        // A definition is the name at top level, after a word taken as its return type, followed
        // by an opening parenthesis.
        if (depth != 0 || token != name || !IsName(previous) || scanner.Peek() != "(") {
            previous = token;
            continue;
        }
        Signature signature;
        // The return type is only the single word before the name.
        signature.returnType = previous;
        scanner.Next();
        // The parameter list to its matching parenthesis; a parameter's name is its last name
        // before its semantic or default value.
        int parens = 1;
        std::string argument;
        bool named = false;
        while (!scanner.AtEnd()) {
            const std::string part = scanner.Next();
            if (part == "(") ++parens;
            if (part == ")" && --parens == 0) break;
            // A top-level comma ends a parameter; commas inside nested parentheses do not.
            if (parens == 1 && part == ",") {
                if (!argument.empty()) signature.arguments.push_back(argument);
                argument.clear();
                named = false;
            } else if (parens == 1 && (part == ":" || part == "=")) {
                // After a semantic or default value, further words are not the parameter's name.
                named = true;
            } else if (parens == 1 && !named && IsName(part)) {
                // The last word before a colon wins: in float4 pos : POSITION the name is pos.
                argument = part;
            }
            Join(&signature.parameters, part);
        }
        // A parameter list that runs to the end of the source counts as no definition.
        if (parens != 0) return false;
        if (!argument.empty()) signature.arguments.push_back(argument);
        std::string after;
        while (!scanner.AtEnd() && scanner.Peek() != "{" && scanner.Peek() != ";") Join(&after, scanner.Next());
        // A prototype ends in a semicolon; the search goes on for the body.
        if (scanner.AtEnd() || scanner.Peek() == ";") {
            previous.clear();
            continue;  // a declaration; the definition may follow
        }
        // Holds what stands between the list and the body, such as : POSITION.
        signature.semantic = after;
        *out = signature;
        return true;
    }
    return false;
}

std::string HlslType(const ShaderGlobal& global) {
    // Any kind other than Float or Int is written as uint.
    const std::string scalar = global.kind == ShaderGlobal::Float ? "float" : global.kind == ShaderGlobal::Int ? "int" : "uint";
    // Laid out as GL reads a column of its own at a time.
    if (global.columns > 1) return "row_major " + scalar + std::to_string(global.rows) + "x" + std::to_string(global.columns);
    // A global of four rows and four columns becomes row_major float4x4; four rows and one column,
    // float4.
    return global.rows > 1 ? scalar + std::to_string(global.rows) : scalar;
}

}  // namespace

bool MergedVertexSource(const std::string& source, const EffectTechniqueDesc& technique,
                        const std::vector<ShaderGlobal>& globals, std::string* merged) {
    // The pass index takes one member beyond the globals.
    if (technique.passes.empty() || globals.size() + 1 > kMaxVaryingMembers) return false;
    Signature signature;
    for (const EffectPassDesc& pass : technique.passes) {
        Signature own;
        // Every pass must use the first pass's pixel shader and a vertex shader whose signature
        // equals the first one's.
        if (pass.pixelShader != technique.passes[0].pixelShader || !FindSignature(source, pass.vertexShader, &own) ||
            (&pass != &technique.passes[0] && !(own == signature))) {
            return false;
        }
        signature = own;
    }
    // The globals become the entry's own, which it fills from its draw's record: member i from
    // the vertex's draw where bit i of the constant is set, else from the batch's first draw.
    std::string text = "#define uniform static\n#define extern\n" + source + "\nstruct MergedDraw_ {\n";
    for (const ShaderGlobal& global : globals) text += "    " + HlslType(global) + " " + global.name + ";\n";
    text += "    uint " + std::string(kMergedPassGlobal) + ";\n};\n";
    text += "StructuredBuffer<MergedDraw_> gMergedDraws_;\n";
    // The specialization constant picks which members are read per draw; by default every bit is
    // set.
    text += "[[vk::constant_id(0)]] const uint gMergedVarying_ = 0xFFFFFFFFu;\n";
    const std::string parameters = signature.parameters.empty() ? "" : signature.parameters + ", ";
    // The entry takes the shaders' own parameters plus the draw's index, passed with the
    // BLENDINDICES0 semantic.
    text += signature.returnType + " " + kMergedVertexEntry + "(" + parameters + "uint drawIndex_ : " +
            kMergedDrawSemantic + ") " + signature.semantic + " {\n";
    const auto read = [](unsigned member, const std::string& name) {
        // Member 2 tests the mask 4: when set it reads the vertex's own draw, otherwise draw 0.
        return "gMergedDraws_[(gMergedVarying_ & " + std::to_string(1u << member) + "u) != 0u ? drawIndex_ : 0u]." + name;
    };
    for (std::size_t i = 0; i < globals.size(); ++i) {
        text += "    " + globals[i].name + " = " + read(unsigned(i), globals[i].name) + ";\n";
    }
    text += "    const uint pass_ = " + read(unsigned(globals.size()), kMergedPassGlobal) + ";\n";
    std::string call = "(";
    for (std::size_t i = 0; i < signature.arguments.size(); ++i) call += (i ? ", " : "") + signature.arguments[i];
    call += ")";
    const bool returns = signature.returnType != "void";
    // Every pass but the last is chosen by an equality test; with three passes index 0 runs the
    // first, 1 the second, and any other the third.
    for (std::size_t i = 0; i + 1 < technique.passes.size(); ++i) {
        const std::string run = technique.passes[i].vertexShader + call;
        text += "    if (pass_ == " + std::to_string(i) + "u) " +
                (returns ? "return " + run + ";\n" : "{ " + run + "; return; }\n");
    }
    // The last pass runs without a test, so an out-of-range index still draws it.
    text += "    " + std::string(returns ? "return " : "") + technique.passes.back().vertexShader + call + ";\n}\n";
    *merged = text;
    return true;
}

}  // namespace platform
