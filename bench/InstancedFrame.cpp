// InstancedFrame.cpp -- the frame as cheaply as OpenGL draws it: instanced cubes into the window.
#include "InstancedFrame.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "FrameParts.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Camera.h"
#include "Graphics/Mesh.h"

namespace {

// The effect's two vertex shaders in one: the lit pass (the cube at 0.9 of its size, lit at the
// full size by the ambient term and the point light) and the black border (the full size).
// Instance attributes: the world matrix's rows and the entity's colour. D3D rows read as GL
// columns, so a D3D row vector v·M is M * v here.
const char* const kVertex = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 3) in vec4 w0;
layout(location = 4) in vec4 w1;
layout(location = 5) in vec4 w2;
layout(location = 6) in vec4 w3;
layout(location = 7) in vec4 color;
uniform mat4 view;
uniform mat4 projection;
uniform bool border;
flat out vec4 vColor;
const vec3 lightPos = vec3(100.0, 100.0, -100.0);
void main() {
    mat4 w = mat4(w0, w1, w2, w3);
    if (border) {
        gl_Position = projection * (view * (w * vec4(position, 1.0)));
        vColor = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    gl_Position = projection * (view * (w * vec4(0.9 * position, 1.0)));
    vec4 lit = vec4(0.0, 0.0, 0.0, 1.0);
    vec4 worldPos = w * vec4(position, 1.0);
    vec3 toLight = normalize(lightPos - worldPos.xyz);
    vec3 worldNormal = normalize((w * vec4(normalize(normal), 0.0)).xyz);
    float s = dot(worldNormal, toLight);
    if (s >= 0.0 && s <= 1.0) {
        lit.rgb += s * color.rgb;
        float d = length(vec4(lightPos, 1.0) - worldPos);
        lit.rgb *= d > 1000.0 ? 0.0 : 1.0 / (0.5 + 0.01 * d);
    } else if (s > 1.0) {
        lit.rgb = vec3(1.0, 0.0, 1.0);
    }
    vColor = min(vec4(1.0), (vec4(50.0 / 255.0, 50.0 / 255.0, 50.0 / 255.0, 1.0) + lit) * color);
}
)";

// Writes the flat colour. That colour is the first vertex's, following the provoking-vertex
// convention BeginFrame sets.
const char* const kFragment = R"(#version 330 core
flat in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

}  // namespace

// Must run after instanceBuffer_ exists, since binding 1 of every vertex array points at it.
// Attributes 0 and 1 are position and normal at bytes 0 and 12 of a MeshVertex. Attributes 3–6 are
// the world rows at bytes 0, 16, 32 and 48, and attribute 7 is the colour. Indices are unsigned
// shorts, 2 bytes each.
void InstancedFrame::MakeModel(Model* model, const void* vertices, unsigned vertexCount, const unsigned short* indices,
                               unsigned indexCount) {
    model->indexCount = static_cast<GLsizei>(indexCount);
    glCreateBuffers(1, &model->vertexBuffer);
    glNamedBufferStorage(model->vertexBuffer, vertexCount * sizeof(MeshVertex), vertices, 0);
    glCreateBuffers(1, &model->indexBuffer);
    glNamedBufferStorage(model->indexBuffer, indexCount * 2, indices, 0);
    glCreateVertexArrays(1, &model->vertexArray);
    const GLuint a = model->vertexArray;
    glVertexArrayVertexBuffer(a, 0, model->vertexBuffer, 0, sizeof(MeshVertex));
    glVertexArrayVertexBuffer(a, 1, instanceBuffer_, 0, sizeof(Instance));
    // A divisor of 1 makes binding 1 advance one Instance per instance instead of per vertex.
    // Every model shares the buffer, and the draw's base instance chooses the row.
    glVertexArrayBindingDivisor(a, 1, 1);
    glVertexArrayElementBuffer(a, model->indexBuffer);
    for (GLuint i = 0; i < 2; ++i) {
        glEnableVertexArrayAttrib(a, i);
        glVertexArrayAttribFormat(a, i, 3, GL_FLOAT, GL_FALSE, i * 12);
        glVertexArrayAttribBinding(a, i, 0);
    }
    for (GLuint i = 0; i < 5; ++i) {
        glEnableVertexArrayAttrib(a, 3 + i);
        glVertexArrayAttribFormat(a, 3 + i, 4, GL_FLOAT, GL_FALSE,
                                  i < 4 ? i * 16 : static_cast<GLuint>(offsetof(Instance, color)));
        glVertexArrayAttribBinding(a, 3 + i, 1);
    }
}

// The order is fixed: bodies are gathered (the core, the cubes, then each asset with a mesh), the
// instance buffer is sized from them, and only then are the vertex arrays that bind it made. Poses
// and camera are taken once, so Render draws the scene frozen as it stood here.
bool InstancedFrame::Prepare() {
    if (!gWorld || !gCamera) {
        error_ = "no scene";
        return false;
    }
    program_ = BuildProgram(kVertex, kFragment);
    if (!program_) {
        error_ = "the program did not link";
        return false;
    }
    view_ = glGetUniformLocation(program_, "view");
    projection_ = glGetUniformLocation(program_, "projection");
    border_ = glGetUniformLocation(program_, "border");
    viewMatrix_ = gCamera->view;
    projectionMatrix_ = gCamera->projection;

    auto addBody = [&](const Entity* entity) {
        Body body{entity->size, {}, {}, entity->color};
        EntityPose(entity, &body.rotation, &body.translation);
        bodies_.push_back(body);
    };
    addBody(gWorld->coreBox);
    for (Cube* cube : gWorld->cubes) addBody(cube);
    // For example, the core plus 20 cubes gives cubeCount_ 21, so the first model is instance 21.
    cubeCount_ = static_cast<unsigned>(bodies_.size());
    std::vector<const Asset*> models;
    if (gAssets) {
        for (const Asset* asset : *gAssets) {
            if (asset->mesh) models.push_back(asset);
        }
    }
    for (const Asset* asset : models) addBody(asset);
    instances_.resize(bodies_.size());
    glCreateBuffers(1, &instanceBuffer_);
    // The dynamic-storage bit is what allows glNamedBufferSubData on this immutable store in
    // Render.
    glNamedBufferStorage(instanceBuffer_, static_cast<GLsizeiptr>(instances_.size() * sizeof(Instance)), nullptr,
                         GL_DYNAMIC_STORAGE_BIT);

    // The cube is 24 vertices (4 per face, one normal per face) and 36 indices, which make 12
    // triangles.
    MakeModel(&cube_, CubeVertices, 24, CubeIndices, 36);
    assets_.resize(models.size());
    // assets_[i] is made in the same order as models, so it pairs with body cubeCount_ + i.
    for (std::size_t i = 0; i < models.size(); ++i) {
        MakeModel(&assets_[i], models[i]->vertices, models[i]->meshData->vertexCount, models[i]->indices,
                  models[i]->meshData->indexCount);
    }
    text_.Prepare();
    return true;
}

// Every call rebuilds each instance's world matrix from its stored pose and uploads all of them in
// one call.
void InstancedFrame::Render() {
    // The poses of this frame, in one upload.
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
        const Body& b = bodies_[i];
        const D3DXMATRIX world = WorldMatrix(b.size, b.rotation, b.translation);
        // The 16 floats of the row-major D3DX matrix are copied as they lie. GL reads each group
        // of four as a column, which is what mat4(w0, w1, w2, w3) in the shader expects.
        std::memcpy(instances_[i].world, &world.m[0][0], sizeof instances_[i].world);
        instances_[i].color = b.color;
    }
    glNamedBufferSubData(instanceBuffer_, 0, static_cast<GLsizeiptr>(instances_.size() * sizeof(Instance)),
                         instances_.data());

    BeginFrame(0, false);

    glUseProgram(program_);
    // No transpose, for the same reason: D3D rows become GL columns, so M * v in GLSL equals v·M.
    glUniformMatrix4fv(view_, 1, GL_FALSE, &viewMatrix_.m[0][0]);
    glUniformMatrix4fv(projection_, 1, GL_FALSE, &projectionMatrix_.m[0][0]);
    glEnable(GL_CULL_FACE);
    // Every cube lit, then every border: opaque, so the order between cubes does not show.
    glBindVertexArray(cube_.vertexArray);
    glUniform1i(border_, 0);
    // The lit pass culls back faces. The border pass culls front faces, leaving only the far faces
    // of the full-size cube behind the 0.9-scaled lit cube, seen as a black rim.
    glCullFace(GL_BACK);
    glDrawElementsInstancedBaseInstance(GL_TRIANGLES, cube_.indexCount, GL_UNSIGNED_SHORT, nullptr,
                                        static_cast<GLsizei>(cubeCount_), 0);
    glUniform1i(border_, 1);
    glCullFace(GL_FRONT);
    glDrawElementsInstancedBaseInstance(GL_TRIANGLES, cube_.indexCount, GL_UNSIGNED_SHORT, nullptr,
                                        static_cast<GLsizei>(cubeCount_), 0);
    // Switches back to the lit pass with back culling for the models.
    glUniform1i(border_, 0);
    glCullFace(GL_BACK);
    for (std::size_t i = 0; i < assets_.size(); ++i) {
        glBindVertexArray(assets_[i].vertexArray);
        // Each model is drawn once, and its base instance selects its row after the cubes.
        glDrawElementsInstancedBaseInstance(GL_TRIANGLES, assets_[i].indexCount, GL_UNSIGNED_SHORT, nullptr, 1,
                                            cubeCount_ + static_cast<GLuint>(i));
    }
    text_.Draw(1280.0f, 800.0f);
}

void InstancedFrame::Present() {
    Render();
    SDL_GL_SwapBuffers();
}

// glFinish makes the call return only once the GPU has finished the frame, so timing it covers the
// whole frame.
void InstancedFrame::Draw() {
    Present();
    glFinish();
}

// At most 800 rows are read. In a shorter window, the rows below height stay 0. Alignment 4, row
// length 0 and no pack buffer pack 1280 four-byte pixels per row tightly into client memory. BGRA
// with 8_8_8_8_REV gives each word as 0xAARRGGBB, and alpha is then forced to FF.
void InstancedFrame::DrawAndRead(std::vector<std::uint32_t>* pixels) {
    Render();
    const SDL_Surface* screen = SDL_GetVideoSurface();
    const int height = screen ? std::min(screen->h, 800) : 800;
    pixels->assign(1280u * 800u, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    std::vector<std::uint32_t> rows(1280u * 800u);
    glReadPixels(0, 0, 1280, height, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, rows.data());
    // The window's rows run bottom to top from its bottom edge.
    for (int y = 0; y < height; ++y) {
        // Output row y takes GL row height-1-y. With height 800, output row 0 comes from GL row
        // 799, the window's top.
        for (int x = 0; x < 1280; ++x) (*pixels)[std::size_t(y) * 1280 + x] = rows[std::size_t(height - 1 - y) * 1280 + x] | 0xFF000000u;
    }
}

// Models go first, then the program and instance buffer. The vectors are emptied so Prepare can
// build again.
void InstancedFrame::Release() {
    cube_.Release();
    for (Model& m : assets_) m.Release();
    assets_.clear();
    bodies_.clear();
    instances_.clear();
    if (program_) glDeleteProgram(program_);
    if (instanceBuffer_) glDeleteBuffers(1, &instanceBuffer_);
    program_ = instanceBuffer_ = 0;
    text_.Release();
}
