// GLDecode.h -- every Direct3D value translated to its OpenGL counterpart, in one place.
#pragma once

#include <epoxy/gl.h>

#include "D3D9.h"

namespace platform {

// Culling with glFrontFace(GL_CW): D3D's clockwise triangles are the front faces.
// Returns false when culling is off.
bool DecodeCullMode(DWORD cullMode, GLenum* face);
GLenum DecodeCompareFunc(DWORD func);
GLenum DecodeBlend(DWORD blend);
GLenum DecodeBlendOp(DWORD op);
GLenum DecodeFillMode(DWORD fillMode);

// The GL primitive mode and the number of indices for primCount primitives; false for an
// unknown type.
bool DecodePrimitive(D3DPRIMITIVETYPE type, UINT primCount, GLenum* mode, GLsizei* indexCount);

struct AttributeFormat {
    GLint size;  // components, or GL_BGRA for a D3DCOLOR
    GLenum type;
    GLboolean normalized;
};
bool DecodeDeclType(BYTE type, AttributeFormat* format);

// The attribute location of a vertex element (usage, usage index) and of a shader input with
// the same meaning, named by its semantic ("POSITION0", "NORMAL", "COLOR1", "TEXCOORD2"...).
// -1 when the pair has no location.
int AttributeLocation(BYTE usage, BYTE usageIndex);
int SemanticAttributeLocation(const char* semantic);
// The varying slot of a vertex output / pixel input by semantic (COLORn -> n, TEXCOORDn -> 2+n);
// -1 for the clip position and for semantics without a slot.
int SemanticVaryingLocation(const char* semantic);
bool IsColorSemantic(const char* semantic);

constexpr int kMaxAttributes = 16;

// D3DCOLOR 0xAARRGGBB as red, green, blue, alpha in 0..1.
void DecodeColor(D3DCOLOR color, float rgba[4]);

}  // namespace platform
