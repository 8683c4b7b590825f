// EffectMerging.cpp -- the effect's merged passes: every pass of a technique drawn by one program.
#include <algorithm>
#include <cstring>

#include "DebugPrint.h"
#include "EffectD3DX.h"
#include "GlslProgram.h"
#include "ProgramCache.h"

namespace platform {

namespace effect {

void MergedPasses::Fail(const std::string& error) {
    // An empty vertexSpirv makes MergedVariant return null, so the technique's draws go one by one
    // from here on.
    vertexSpirv.clear();
    DebugPrint(L"effect: technique %s draws one by one: %s\n", technique.c_str(), error.c_str());
}

GLuint MergedPasses::Link(int variant, unsigned varying) {
    const bool flat = variant == 0;
    std::string vertexGlsl, error;
    std::vector<ShaderGlobal> none;
    MergedRecord record;
    // The pixel GLSL of a variant is translated once and kept; its globals go into none because
    // the parameters are already known.
    if ((pixelGlsl[variant].empty() &&
         !TranslateToGlsl(pixel->pixelSpirv, ShaderStage::Pixel, flat, &pixelGlsl[variant], &none, &error)) ||
        !TranslateMergedVertex(vertexSpirv, flat, varying, &vertexGlsl, &record, &error)) {
        Fail(error);
        return 0;
    }
    const std::string& pixelGlslOfVariant = pixelGlsl[variant];
    const GLuint name = CachedProgram(vertexGlsl, pixelGlslOfVariant,
                                      [&] { return LinkGlslProgram("merged passes", vertexGlsl, pixelGlslOfVariant, &error); });
    // A failed link also stops merging for the technique, though this call's null still goes back
    // to ProgramFor.
    if (!name) Fail(error);
    return name;
}

GLuint MergedVariantProgram::ProgramFor(unsigned varying) {
    for (unsigned i = 0; i < count; ++i) {
        // A set whose link failed keeps a zero name and falls back to the first program, which
        // reads every member per draw.
        if (sets[i] == varying) return names[i] ? names[i] : names[0];
    }
    // With all eight slots used, new sets share the first program instead of linking more.
    if (count == kSets) return names[0];
    const GLuint name = owner->Link(variant, varying);
    // The set is recorded even when its link failed, so it is never tried again.
    sets[count] = varying;
    names[count] = name;
    ++count;
    return name ? name : names[0];
}

// The merged entry's SPIR-V (compiled with the effect's entries when the program was built)
// and its record's layout; where the passes cannot share one program the draws go one by one.
void Effect::PrepareMerged(Technique* t, const std::string& source, HlslCompiler* compiler) {
    MergedPasses& m = *t->merged;
    std::string unit, error, glsl;
    // Gives the merger each pass's globals from that pass's already translated program.
    const auto globalsOf = [t](std::size_t pass, PassGlobals* globals) {
        globals->vertex = t->passes[pass].program->vertexGlobals;
        globals->pixel = t->passes[pass].program->pixelGlobals;
        return true;
    };
    // Source the passes cannot share leaves vertexSpirv empty, so the draws go one by one without
    // a message.
    if (!MergedTechniqueSource(source, t->desc, globalsOf, &unit)) return;
    MergedRecord record;
    if (!compiler->Compile(unit, kMergedVertexEntry, ShaderStage::Vertex, &m.vertexSpirv, &error) ||
        !TranslateMergedVertex(m.vertexSpirv, true, ~0u, &glsl, &record, &error)) {
        m.Fail(error);
        return;
    }
    // The pixel program is taken from the first pass.
    m.pixel = t->passes[0].program;
    m.offsets.assign(parameters.size(), -1);
    m.rowMajor.assign(parameters.size(), false);
    bool hasPass = false;
    for (const MergedRecord::Member& member : record.members) {
        if (member.name == kMergedPassGlobal) {
            m.passOffset = member.offset;
            hasPass = true;
        }
        for (std::size_t i = 0; i < parameters.size(); ++i) {
            // A parameter is placed only where the record member has both its name and its size;
            // others keep -1 and are not packed.
            if (parameters[i].global.name != member.name || parameters[i].global.Size() != member.size) continue;
            m.offsets[i] = GLint(member.offset);
            m.rowMajor[i] = member.rowMajor;
        }
    }
    for (MergedVariantProgram& program : m.variants) {
        program.recordSize = record.stride;
        program.drawIndexLocation = record.drawIndexLocation;
        // Clamped so the tables are not overrun; the check below turns the merge off when members
        // were cut.
        program.memberCount = unsigned(std::min<std::size_t>(record.members.size(), kMaxVaryingMembers));
        for (unsigned i = 0; i < program.memberCount; ++i) {
            program.memberBegin[i] = record.members[i].offset;
            program.memberEnd[i] = record.members[i].offset + record.members[i].size;
        }
    }
    // Without the pass index member the entry cannot choose a pass, so that case also falls back
    // to one by one.
    if (!hasPass || record.stride > DrawBatch::kMaxRecordSize || record.members.size() > kMaxVaryingMembers) {
        m.Fail("its draws' records do not fit the batch");
        return;
    }
}

MergedProgram* Effect::MergedVariant(bool flatShading) {
    // Null tells the device to draw one by one: no pass is open, the programs are gone, or the
    // merge failed.
    if (!technique || !boundProgram || !linked) return nullptr;
    MergedPasses& m = *technique->merged;
    const int variant = flatShading ? 0 : 1;
    if (m.vertexSpirv.empty()) return nullptr;
    MergedVariantProgram& program = m.variants[variant];
    if (program.count == 0) {
        // Every member is read per draw: three members give 0b111, which is 7; 32 or more set
        // every bit.
        const unsigned all = program.memberCount >= 32 ? ~0u : (1u << program.memberCount) - 1;
        const GLuint name = m.Link(variant, all);
        if (!name) return nullptr;
        // This first program is the fallback ProgramFor returns for any set that has no program of
        // its own.
        program.sets[0] = all;
        program.names[0] = name;
        program.count = 1;
    }
    return &program;
}

void Effect::PackDraw(unsigned char* record) {
    const MergedPasses& m = *technique->merged;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const GLint offset = m.offsets[i];
        if (offset < 0) continue;
        const Parameter& p = parameters[i];
        const std::uint32_t* value = &committed[p.offset];
        // Row-major matrices are transposed: value[r*4+c] goes to transposed[c*4+r].
        if (m.rowMajor[i]) {
            // The shader's mul(v, M) reads the D3DX rows as GL columns.
            std::uint32_t transposed[16];
            for (int r = 0; r < 4; ++r) {
                for (int c = 0; c < 4; ++c) transposed[c * 4 + r] = value[r * 4 + c];
            }
            std::memcpy(record + offset, transposed, sizeof transposed);
        } else {
            // Other members are copied as committed, Size() bytes at the member's offset.
            std::memcpy(record + offset, value, p.global.Size());
        }
    }
    // The open pass's index is what the merged entry compares to choose a pass's vertex shader.
    const std::uint32_t pass = std::uint32_t(activePass);
    std::memcpy(record + m.passOffset, &pass, sizeof pass);
}

}  // namespace effect

}  // namespace platform
