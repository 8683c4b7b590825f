// PlainFrame.cpp -- the game's frame straight in OpenGL, with the effect's own compiled programs.
#include "PlainFrame.h"

#include <SDL/SDL.h>
#include <btBulletDynamicsCommon.h>

#include <cstring>

#include "EffectCompiler.h"
#include "GlslProgram.h"
#include "EffectParser.h"
#include "FrameParts.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Camera.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"
#include "Resources.h"

// Parses the embedded effect and, for every technique of that name, compiles each pass's vertex
// and pixel entry points, translates both to GLSL and links them into one Pass. The first failing
// step leaves its message in error_ and returns false.
bool PlainFrame::BuildPasses(const char* techniqueName, std::vector<Pass>* passes) {
    const EmbeddedResource* resource = FindEmbeddedResource(kEffectResourceId);
    if (!resource) {
        error_ = "no effect resource";
        return false;
    }
    // The resource is copied with its explicit size, so it needs no terminating zero.
    std::string source(reinterpret_cast<const char*>(resource->data), resource->size);
    std::vector<platform::EffectTechniqueDesc> techniques;
    if (!platform::ParseEffectTechniques(&source, &techniques, &error_)) return false;
    for (const auto& technique : techniques) {
        if (technique.name != techniqueName) continue;
        for (const auto& desc : technique.passes) {
            std::vector<std::uint32_t> vertexCode, pixelCode;
            std::string vertexGlsl, pixelGlsl;
            // Both translations append to the same globals, so the lighting check below sees a
            // declaration from either stage.
            std::vector<platform::ShaderGlobal> globals;
            if (!platform::CompileEntryPoint(source, desc.vertexShader, platform::ShaderStage::Vertex, nullptr,
                                             &vertexCode, &error_) ||
                !platform::CompileEntryPoint(source, desc.pixelShader, platform::ShaderStage::Pixel, nullptr,
                                             &pixelCode, &error_) ||
                !platform::TranslateToGlsl(vertexCode, platform::ShaderStage::Vertex, true, &vertexGlsl, &globals,
                                           &error_) ||
                !platform::TranslateToGlsl(pixelCode, platform::ShaderStage::Pixel, true, &pixelGlsl, &globals,
                                           &error_))
                return false;
            Pass pass;
            pass.program = platform::LinkGlslProgram("plain frame", vertexGlsl, pixelGlsl, &error_);
            if (!pass.program) return false;
            // Effect global names become GLSL uniform names through GlobalUniformName. An absent
            // uniform gives -1, and GL silently ignores uniform calls at -1.
            auto location = [&](const char* name) {
                return glGetUniformLocation(pass.program, platform::GlobalUniformName(name).c_str());
            };
            pass.world = location("gW");
            pass.view = location("gV");
            pass.projection = location("gP");
            pass.lighting = location("gLighting");
            for (const auto& global : globals) {
                // Whether gLighting is set with glProgramUniform1ui or glProgramUniform1i follows
                // its declared kind. The last matching global decides.
                if (global.name == "gLighting") pass.lightingIsUint = global.kind == platform::ShaderGlobal::Uint;
            }
            // The cull mode the game's states give (counter-clockwise culled) unless the pass sets one.
            pass.cullFace = GL_BACK;
            for (const auto& state : desc.states) {
                if (state.first != D3DRS_CULLMODE) continue;
                // D3DCULL_NONE becomes 0, which turns culling off in DrawItem. CW becomes
                // GL_FRONT, because BeginFrame makes clockwise the front face, and anything else
                // becomes GL_BACK. The last cull-mode state in the pass wins.
                pass.cullFace = state.second == D3DCULL_NONE ? 0 : state.second == D3DCULL_CW ? GL_FRONT : GL_BACK;
            }
            passes->push_back(pass);
        }
    }
    // The error is set only when no pass at all was built.
    if (passes->empty()) error_ = std::string("no technique ") + techniqueName;
    return !passes->empty();
}

// A vertex is 10 floats (40 bytes): position 3, normal 3 and colour 4, at bytes 0, 12 and 24. The
// CPU copy in vertices is what DrawItem recolours and re-uploads, hence the dynamic usage. passes
// is borrowed and must outlive the model. The call always returns true.
bool PlainFrame::MakeModel(Model* model, const void* vertices, unsigned vertexCount, const unsigned short* indices,
                           unsigned indexCount, std::vector<Pass>* passes) {
    model->vertices.assign(static_cast<const float*>(vertices), static_cast<const float*>(vertices) + vertexCount * 10);
    model->indexCount = static_cast<GLsizei>(indexCount);
    model->passes = passes;
    glCreateBuffers(1, &model->vertexBuffer);
    glNamedBufferData(model->vertexBuffer, vertexCount * 40, vertices, GL_DYNAMIC_DRAW);
    glCreateBuffers(1, &model->indexBuffer);
    glNamedBufferData(model->indexBuffer, indexCount * 2, indices, GL_DYNAMIC_DRAW);
    glCreateVertexArrays(1, &model->vertexArray);
    const GLuint a = model->vertexArray;
    glVertexArrayVertexBuffer(a, 0, model->vertexBuffer, 0, 40);
    glVertexArrayElementBuffer(a, model->indexBuffer);
    const GLint sizes[3] = {3, 3, 4};
    const GLuint offsets[3] = {0, 12, 24};
    for (GLuint i = 0; i < 3; ++i) {
        glEnableVertexArrayAttrib(a, i);
        glVertexArrayAttribFormat(a, i, sizes[i], GL_FLOAT, GL_FALSE, offsets[i]);
        glVertexArrayAttribBinding(a, i, 0);
    }
    return true;
}

// First makes an off-screen 1280x800 target with RGBA8 colour and 16-bit depth, and fails if it is
// incomplete. Cubes take the border technique and models the basic one.
bool PlainFrame::Prepare() {
    if (!gWorld || !gCamera) {
        error_ = "no scene";
        return false;
    }
    view_ = gCamera->view;
    projection_ = gCamera->projection;

    glCreateFramebuffers(1, &framebuffer_);
    glCreateRenderbuffers(1, &colorBuffer_);
    glCreateRenderbuffers(1, &depthBuffer_);
    glNamedRenderbufferStorage(colorBuffer_, GL_RGBA8, 1280, 800);
    glNamedRenderbufferStorage(depthBuffer_, GL_DEPTH_COMPONENT16, 1280, 800);
    glNamedFramebufferRenderbuffer(framebuffer_, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colorBuffer_);
    glNamedFramebufferRenderbuffer(framebuffer_, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depthBuffer_);
    if (glCheckNamedFramebufferStatus(framebuffer_, GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        error_ = "framebuffer incomplete";
        return false;
    }
    if (!BuildPasses("BasicTechBlackBorder", &borderPasses_) || !BuildPasses("BasicTech", &basicPasses_)) return false;
    MakeModel(&cube_, CubeVertices, 24, CubeIndices, 36, &borderPasses_);

    auto addItem = [&](Entity* entity, Model* model) {
        Item item{model, entity->size, {}, {}, entity->color};
        EntityPose(entity, &item.rotation, &item.translation);
        items_.push_back(item);
    };
    addItem(gWorld->coreBox, &cube_);
    for (Cube* cube : gWorld->cubes) addItem(cube, &cube_);
    // The reserve covers every asset before any emplace_back. Each Item keeps &assets_.back(), and
    // growing the vector past this would move the models those pointers name.
    assets_.reserve(gAssets ? gAssets->size() : 0);
    if (gAssets) {
        for (Asset* asset : *gAssets) {
            if (!asset->mesh) continue;
            assets_.emplace_back();
            MakeModel(&assets_.back(), asset->vertices, asset->meshData->vertexCount, asset->indices,
                      asset->meshData->indexCount, &basicPasses_);
            addItem(asset, &assets_.back());
        }
    }

    text_.Prepare();

    // Without a video surface, the window size keeps the members' prior values.
    const SDL_Surface* screen = SDL_GetVideoSurface();
    if (screen) {
        windowWidth_ = screen->w;
        windowHeight_ = screen->h;
    }
    // As the device does: straight into a window of the back buffer's size.
    direct_ = windowWidth_ == 1280 && windowHeight_ == 800;
    drawCount_ = 0;
    // The count is one draw per pass per item, plus one for the text. For example, the core and 10
    // cubes at 2 passes each, plus 3 models at 1 pass, gives 22 + 3 + 1 = 26.
    for (const Item& item : items_) drawCount_ += static_cast<unsigned>(item.model->passes->size());
    drawCount_ += 1;  // the text
    return true;
}

// The cube model is shared by every cube item, so its colour must be rewritten and uploaded before
// each item's draws. GL orders the sub-data upload ahead of the draws issued after it.
void PlainFrame::DrawItem(const Item& item) {
    Model& model = *item.model;
    // The per-draw recolouring: every vertex takes the entity's colour, and the whole buffer goes up.
    for (std::size_t v = 0; v < model.vertices.size(); v += 10) std::memcpy(&model.vertices[v + 6], &item.color, 16);
    glNamedBufferSubData(model.vertexBuffer, 0, static_cast<GLsizeiptr>(model.vertices.size() * 4),
                         model.vertices.data());

    const D3DXMATRIX world = WorldMatrix(item.size, item.rotation, item.translation);

    glBindVertexArray(model.vertexArray);
    for (const Pass& pass : *model.passes) {
        glUseProgram(pass.program);
        // glProgramUniform writes to the named program directly. The transpose is GL_FALSE because
        // D3D rows read as GL columns.
        glProgramUniformMatrix4fv(pass.program, pass.world, 1, GL_FALSE, &world.m[0][0]);
        glProgramUniformMatrix4fv(pass.program, pass.view, 1, GL_FALSE, &view_.m[0][0]);
        glProgramUniformMatrix4fv(pass.program, pass.projection, 1, GL_FALSE, &projection_.m[0][0]);
        if (pass.lightingIsUint)
            glProgramUniform1ui(pass.program, pass.lighting, 1u);
        else
            glProgramUniform1i(pass.program, pass.lighting, 1);
        // A cullFace of 0 means the pass asked for no culling.
        if (pass.cullFace) {
            glEnable(GL_CULL_FACE);
            glCullFace(pass.cullFace);
        } else {
            glDisable(GL_CULL_FACE);
        }
        // With a base vertex of 0, this draws the same as glDrawElements.
        glDrawElementsBaseVertex(GL_TRIANGLES, model.indexCount, GL_UNSIGNED_SHORT, nullptr, 0);
    }
}

void PlainFrame::Draw() {
    // The off-screen target is used unless direct_, and colour and depth are cleared separately,
    // as the game's two Clear calls do.
    BeginFrame(direct_ ? 0 : framebuffer_, true);

    // The core, the cubes, then the models: the order SceneRender draws them in.
    for (const Item& item : items_) DrawItem(item);

    // The statistics text as one batch, with the batch's states.
    glViewport(0, 0, 1280, 800);
    text_.Draw(1280.0f, 800.0f);

    // Present: an off-screen back buffer is copied to the window first, then the swap.
    if (!direct_) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer_);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        // Stretches the 1280x800 target over the whole window with linear filtering. It reads from
        // the off-screen target and writes to the default framebuffer.
        glBlitFramebuffer(0, 0, 1280, 800, 0, 0, windowWidth_, windowHeight_, GL_COLOR_BUFFER_BIT, GL_LINEAR);
    }
    SDL_GL_SwapBuffers();
    // Waits for the GPU after the swap, so a timed Draw includes the frame's completion.
    glFinish();
}

// Fills saved_ for RestoreLayerState, so the two must be called in that order. It leaves texture
// unit 0 active and records only that unit's 2D binding.
void PlainFrame::SaveLayerState() {
    Saved& s = saved_;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &s.readFramebuffer);
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &s.drawFramebuffer);
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture);
    glGetIntegerv(GL_CULL_FACE_MODE, &s.cullFace);
    glGetIntegerv(GL_DEPTH_FUNC, &s.depthFunc);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSrc);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDst);
    glGetIntegerv(GL_BLEND_EQUATION_RGB, &s.blendEquation);
    // GL_POLYGON_MODE writes two values into polygonMode, and RestoreLayerState applies the first
    // to both faces.
    glGetIntegerv(GL_POLYGON_MODE, s.polygonMode);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    s.cull = glIsEnabled(GL_CULL_FACE);
    s.blend = glIsEnabled(GL_BLEND);
    s.depthTest = glIsEnabled(GL_DEPTH_TEST);
    s.alphaTest = glIsEnabled(GL_ALPHA_TEST);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    glGetBooleanv(GL_DEPTH_WRITEMASK, &s.depthMask);
}

// Puts back what SaveLayerState recorded. glBlendFunc and glBlendEquation apply the saved RGB
// settings to alpha as well.
void PlainFrame::RestoreLayerState() {
    const Saved& s = saved_;
    auto enable = [](GLenum cap, GLboolean on) { on ? glEnable(cap) : glDisable(cap); };
    glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(s.readFramebuffer));
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(s.drawFramebuffer));
    glBindVertexArray(static_cast<GLuint>(s.vertexArray));
    glUseProgram(static_cast<GLuint>(s.program));
    glBindTextureUnit(0, static_cast<GLuint>(s.texture));
    glCullFace(static_cast<GLenum>(s.cullFace));
    glDepthFunc(static_cast<GLenum>(s.depthFunc));
    glBlendFunc(static_cast<GLenum>(s.blendSrc), static_cast<GLenum>(s.blendDst));
    glBlendEquation(static_cast<GLenum>(s.blendEquation));
    glPolygonMode(GL_FRONT_AND_BACK, static_cast<GLenum>(s.polygonMode[0]));
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    enable(GL_CULL_FACE, s.cull);
    enable(GL_BLEND, s.blend);
    enable(GL_DEPTH_TEST, s.depthTest);
    enable(GL_ALPHA_TEST, s.alphaTest);
    enable(GL_SCISSOR_TEST, s.scissor);
    glDepthMask(s.depthMask);
}

// Models are released without touching the passes they borrow. Each pass program is then deleted
// once from the two lists that own them. Names are zeroed so Prepare can run again.
void PlainFrame::Release() {
    cube_.Release();
    for (Model& m : assets_) m.Release();
    assets_.clear();
    items_.clear();
    for (auto* passes : {&borderPasses_, &basicPasses_}) {
        for (const Pass& p : *passes) glDeleteProgram(p.program);
        passes->clear();
    }
    text_.Release();
    if (framebuffer_) glDeleteFramebuffers(1, &framebuffer_);
    if (colorBuffer_) glDeleteRenderbuffers(1, &colorBuffer_);
    if (depthBuffer_) glDeleteRenderbuffers(1, &depthBuffer_);
    framebuffer_ = colorBuffer_ = depthBuffer_ = 0;
}
