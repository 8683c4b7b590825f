// GLDecode.cpp -- Direct3D to OpenGL value translations.
#include "GLDecode.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace platform {

// D3DCULL_CCW culls counter-clockwise triangles, which are the back faces once clockwise ones are
// front; D3DCULL_NONE and any other value return false with *face untouched, so the caller must
// turn culling off itself.
bool DecodeCullMode(DWORD cullMode, GLenum* face) {
    switch (cullMode) {
        case D3DCULL_CCW: *face = GL_BACK; return true;
        case D3DCULL_CW: *face = GL_FRONT; return true;
        default: return false;
    }
}

// D3DCMP_ALWAYS has no case: it reaches the default with every unknown value, so a bad value lets
// every fragment pass rather than failing.
GLenum DecodeCompareFunc(DWORD func) {
    switch (func) {
        case D3DCMP_NEVER: return GL_NEVER;
        case D3DCMP_LESS: return GL_LESS;
        case D3DCMP_EQUAL: return GL_EQUAL;
        case D3DCMP_LESSEQUAL: return GL_LEQUAL;
        case D3DCMP_GREATER: return GL_GREATER;
        case D3DCMP_NOTEQUAL: return GL_NOTEQUAL;
        case D3DCMP_GREATEREQUAL: return GL_GEQUAL;
        default: return GL_ALWAYS;
    }
}

// D3DBLEND_ONE and any unlisted factor land on the default GL_ONE.
GLenum DecodeBlend(DWORD blend) {
    switch (blend) {
        case D3DBLEND_ZERO: return GL_ZERO;
        case D3DBLEND_SRCCOLOR: return GL_SRC_COLOR;
        case D3DBLEND_INVSRCCOLOR: return GL_ONE_MINUS_SRC_COLOR;
        case D3DBLEND_SRCALPHA: return GL_SRC_ALPHA;
        case D3DBLEND_INVSRCALPHA: return GL_ONE_MINUS_SRC_ALPHA;
        case D3DBLEND_DESTALPHA: return GL_DST_ALPHA;
        case D3DBLEND_INVDESTALPHA: return GL_ONE_MINUS_DST_ALPHA;
        case D3DBLEND_DESTCOLOR: return GL_DST_COLOR;
        case D3DBLEND_INVDESTCOLOR: return GL_ONE_MINUS_DST_COLOR;
        default: return GL_ONE;
    }
}

// D3DBLENDOP_ADD and unknown operations both take the default GL_FUNC_ADD.
GLenum DecodeBlendOp(DWORD op) {
    switch (op) {
        case D3DBLENDOP_SUBTRACT: return GL_FUNC_SUBTRACT;
        case D3DBLENDOP_REVSUBTRACT: return GL_FUNC_REVERSE_SUBTRACT;
        case D3DBLENDOP_MIN: return GL_MIN;
        case D3DBLENDOP_MAX: return GL_MAX;
        default: return GL_FUNC_ADD;
    }
}

// D3DFILL_SOLID and unknown modes draw filled.
GLenum DecodeFillMode(DWORD fillMode) {
    switch (fillMode) {
        case D3DFILL_POINT: return GL_POINT;
        case D3DFILL_WIREFRAME: return GL_LINE;
        default: return GL_FILL;
    }
}

// Index counts for primCount 4: point list 4, line list 8, line strip 5, triangle list 12,
// triangle strip and fan 6 each; an unknown type leaves both outputs untouched.
bool DecodePrimitive(D3DPRIMITIVETYPE type, UINT primCount, GLenum* mode, GLsizei* indexCount) {
    switch (type) {
        case D3DPT_POINTLIST: *mode = GL_POINTS; *indexCount = GLsizei(primCount); return true;
        case D3DPT_LINELIST: *mode = GL_LINES; *indexCount = GLsizei(primCount * 2); return true;
        case D3DPT_LINESTRIP: *mode = GL_LINE_STRIP; *indexCount = GLsizei(primCount + 1); return true;
        case D3DPT_TRIANGLELIST: *mode = GL_TRIANGLES; *indexCount = GLsizei(primCount * 3); return true;
        case D3DPT_TRIANGLESTRIP: *mode = GL_TRIANGLE_STRIP; *indexCount = GLsizei(primCount + 2); return true;
        case D3DPT_TRIANGLEFAN: *mode = GL_TRIANGLE_FAN; *indexCount = GLsizei(primCount + 2); return true;
    }
    return false;
}

// Only the float types and D3DCOLOR have a GL format; any other type returns false and leaves
// *format as it was.
bool DecodeDeclType(BYTE type, AttributeFormat* format) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1: *format = {1, GL_FLOAT, GL_FALSE}; return true;
        case D3DDECLTYPE_FLOAT2: *format = {2, GL_FLOAT, GL_FALSE}; return true;
        case D3DDECLTYPE_FLOAT3: *format = {3, GL_FLOAT, GL_FALSE}; return true;
        case D3DDECLTYPE_FLOAT4: *format = {4, GL_FLOAT, GL_FALSE}; return true;
        // Bytes B, G, R, A in memory: GL's BGRA size reads them back in the order of a COLOR input.
        case D3DDECLTYPE_D3DCOLOR: *format = {GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE}; return true;
        default: return false;
    }
}

// Locations: POSITION 0, NORMAL 1, COLOR0..1 2..3, TEXCOORD0..7 4..11, TANGENT 12,
// BINORMAL 13, BLENDWEIGHT 14, BLENDINDICES 15.
int AttributeLocation(BYTE usage, BYTE usageIndex) {
    // A usage index beyond its range gets -1 like an unknown usage, e.g. COLOR2 or NORMAL1, while
    // TEXCOORD7 reaches the last texture slot, 11.
    switch (usage) {
        case D3DDECLUSAGE_POSITION: return usageIndex == 0 ? 0 : -1;
        case D3DDECLUSAGE_NORMAL: return usageIndex == 0 ? 1 : -1;
        case D3DDECLUSAGE_COLOR: return usageIndex < 2 ? 2 + usageIndex : -1;
        case D3DDECLUSAGE_TEXCOORD: return usageIndex < 8 ? 4 + usageIndex : -1;
        case D3DDECLUSAGE_TANGENT: return usageIndex == 0 ? 12 : -1;
        case D3DDECLUSAGE_BINORMAL: return usageIndex == 0 ? 13 : -1;
        case D3DDECLUSAGE_BLENDWEIGHT: return usageIndex == 0 ? 14 : -1;
        case D3DDECLUSAGE_BLENDINDICES: return usageIndex == 0 ? 15 : -1;
        default: return -1;
    }
}

namespace {

// Splits "TEXCOORD3" into its upper-case name and index (no digits: index 0).
bool SplitSemantic(const char* semantic, char* name, std::size_t nameSize, int* index) {
    // Trailing digits are peeled from the end, so "texcoord12" gives name "TEXCOORD" and index 12;
    // a null, empty or all-digit semantic fails.
    if (!semantic) return false;
    std::size_t length = std::strlen(semantic);
    std::size_t digits = length;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(semantic[digits - 1]))) --digits;
    // digits >= nameSize fails so the terminator still fits: with 32 bytes a name may have at most
    // 31 characters.
    if (digits == 0 || digits >= nameSize) return false;
    for (std::size_t i = 0; i < digits; ++i) {
        name[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(semantic[i])));
    }
    name[digits] = '\0';
    *index = digits < length ? std::atoi(semantic + digits) : 0;
    return true;
}

struct UsageName {
    const char* name;
    BYTE usage;
};

// Names are upper case because SplitSemantic upper-cases before the compare; SV_POSITION and
// POSITION share one usage.
const UsageName kUsageNames[] = {
    {"POSITION", D3DDECLUSAGE_POSITION}, {"SV_POSITION", D3DDECLUSAGE_POSITION},
    {"NORMAL", D3DDECLUSAGE_NORMAL},     {"COLOR", D3DDECLUSAGE_COLOR},
    {"TEXCOORD", D3DDECLUSAGE_TEXCOORD}, {"TANGENT", D3DDECLUSAGE_TANGENT},
    {"BINORMAL", D3DDECLUSAGE_BINORMAL}, {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
    {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
};

}  // namespace

int SemanticAttributeLocation(const char* semantic) {
    char name[32];
    int index = 0;
    // The index is bounded before narrowing to BYTE, else "TEXCOORD260" would wrap to 4 and alias
    // TEXCOORD4.
    if (!SplitSemantic(semantic, name, sizeof name, &index) || index > 255) return -1;
    for (const UsageName& entry : kUsageNames) {
        if (std::strcmp(entry.name, name) == 0) return AttributeLocation(entry.usage, static_cast<BYTE>(index));
    }
    return -1;
}

// COLOR0..1 take slots 0..1 and TEXCOORD0..7 slots 2..9, e.g. TEXCOORD3 gives 5; POSITION and
// SV_POSITION fall through to -1.
int SemanticVaryingLocation(const char* semantic) {
    char name[32];
    int index = 0;
    if (!SplitSemantic(semantic, name, sizeof name, &index)) return -1;
    if (std::strcmp(name, "COLOR") == 0 && index < 2) return index;
    if (std::strcmp(name, "TEXCOORD") == 0 && index < 8) return 2 + index;
    return -1;
}

// True for COLOR with any index, even one such as COLOR5 that has no varying slot.
bool IsColorSemantic(const char* semantic) {
    char name[32];
    int index = 0;
    return SplitSemantic(semantic, name, sizeof name, &index) && std::strcmp(name, "COLOR") == 0;
}

// Alpha sits in the top byte yet is stored last: 0x80FF0000 gives red 1, green 0, blue 0, alpha
// 128/255, about 0.502.
void DecodeColor(D3DCOLOR color, float rgba[4]) {
    rgba[0] = ((color >> 16) & 0xFF) / 255.0f;
    rgba[1] = ((color >> 8) & 0xFF) / 255.0f;
    rgba[2] = (color & 0xFF) / 255.0f;
    rgba[3] = ((color >> 24) & 0xFF) / 255.0f;
}

}  // namespace platform
