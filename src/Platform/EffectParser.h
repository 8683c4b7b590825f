// EffectParser.h -- the technique and pass blocks of an effect source, taken out before compiling.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "D3D9.h"
#include "EffectCompiler.h"

namespace platform {

struct EffectPassDesc {
    std::string name;
    std::vector<std::pair<D3DRENDERSTATETYPE, DWORD>> states;  // in the order written
    std::string vertexShader;                                  // entry point names
    std::string pixelShader;
};

struct EffectTechniqueDesc {
    std::string name;
    std::vector<EffectPassDesc> passes;
};

// Reads every top-level technique block of source and blanks it out with spaces, keeping the
// line breaks, so that what is left is plain HLSL with the same line numbers. On a malformed
// block returns false with "line N: message" in error.
bool ParseEffectTechniques(std::string* source, std::vector<EffectTechniqueDesc>* techniques, std::string* error);

// The entry point that MergedVertexSource writes, the member of a draw's record that names its
// pass, and the semantic of the input that carries a vertex's draw.
extern const char kMergedVertexEntry[];
extern const char kMergedPassGlobal[];
extern const char kMergedDrawSemantic[];

// The HLSL source (what ParseEffectTechniques left) with one more vertex entry point,
// kMergedVertexEntry, that runs the vertex entry of the pass its draw names. The globals (those
// the technique's passes read, in their order) become the entry's own, read from the draw's
// record in a storage buffer: member i from the vertex's own draw where bit i of specialization
// constant 0 is set, else from the first draw's; the pass is the member after them. False when
// the passes do not share one pixel entry, or their vertex entries one signature.
bool MergedVertexSource(const std::string& source, const EffectTechniqueDesc& technique,
                        const std::vector<ShaderGlobal>& globals, std::string* merged);

}  // namespace platform
