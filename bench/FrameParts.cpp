// FrameParts.cpp -- entity poses and the statistics text for the hand-written frames.
#include "FrameParts.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>

#include "App/PhysicsWorld.h"
#include "Graphics/Entity.h"
#include "Graphics/Stats.h"

namespace {

// Pixels to clip space, y down; a texture whose red channel is the coverage.
const char* const kTextVertex =
    "#version 330 core\n"
    "layout(location = 0) in vec3 p; layout(location = 1) in vec2 t; layout(location = 2) in vec4 c;\n"
    "uniform vec2 screenSize; out vec2 vt; out vec4 vc;\n"
    "void main() { gl_Position = vec4(p.x * 2.0 / screenSize.x - 1.0, 1.0 - p.y * 2.0 / screenSize.y, p.z, 1.0);"
    " vt = t; vc = c; }\n";
// Multiplies the sampled texel by the vertex colour. With alphaTest set, a fragment whose alpha
// comes out at zero is discarded instead of blended. With the atlas swizzle from Prepare, RGB
// sample as 1 and alpha samples as the red coverage.
const char* const kTextFragment =
    "#version 330 core\n"
    "in vec2 vt; in vec4 vc; uniform sampler2D image; uniform bool alphaTest; out vec4 o;\n"
    "void main() { vec4 c = texture(image, vt) * vc; if (alphaTest && c.a <= 0.0) discard; o = c; }\n";

}  // namespace

// Each shader is deleted as soon as it is attached. GL keeps it alive while the program holds it,
// so the program ends up owning both stages. Compile errors are not checked on their own: a failed
// stage shows up as a link failure, which deletes the program and returns 0.
GLuint BuildProgram(const char* vertexSource, const char* fragmentSource) {
    const GLuint program = glCreateProgram();
    for (GLenum type : {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER}) {
        const char* source = type == GL_VERTEX_SHADER ? vertexSource : fragmentSource;
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    GLint linked = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return program;
    glDeleteProgram(program);
    return 0;
}

// Deletes only non-zero names and then zeroes every field, so a second call deletes nothing.
void GLModel::Release() {
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    if (vertexBuffer) glDeleteBuffers(1, &vertexBuffer);
    if (indexBuffer) glDeleteBuffers(1, &indexBuffer);
    vertexArray = vertexBuffer = indexBuffer = 0;
    indexCount = 0;
}

// The viewport is always 1280x800, whatever the window's size. Clip control, clockwise front faces
// and first-vertex provoking set the device's conventions: depth runs from 0 to 1, and flat
// colours come from the first vertex of each triangle.
void BeginFrame(GLuint framebuffer, bool separateClears) {
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glViewport(0, 0, 1280, 800);
    glClipControl(GL_LOWER_LEFT, GL_ZERO_TO_ONE);
    glFrontFace(GL_CW);
    glProvokingVertex(GL_FIRST_VERTEX_CONVENTION);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glDepthMask(GL_TRUE);
    glClearColor(76 / 255.0f, 76 / 255.0f, 76 / 255.0f, 1.0f);
    glClearDepthf(1.0f);
    if (separateClears) {
        glClear(GL_COLOR_BUFFER_BIT);
        glClear(GL_DEPTH_BUFFER_BIT);
    } else {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
}

// Starts from the identity rotation and the entity's own position. A body's motion-state transform
// replaces both, so the physics pose wins when there is one. Bullet's quaternion is read x, y, z,
// w, the order D3DXQUATERNION takes.
void EntityPose(const Entity* entity, D3DXQUATERNION* rotation, D3DXVECTOR3* translation) {
    *rotation = D3DXQUATERNION{0, 0, 0, 1};
    *translation = D3DXVECTOR3{entity->position.x, entity->position.y, entity->position.z};
    if (!entity->body) return;
    btTransform transform;
    entity->body->motionState->getWorldTransform(transform);
    const btQuaternion q = transform.getRotation();
    *rotation = D3DXQUATERNION{q.x(), q.y(), q.z(), q.w()};
    *translation = D3DXVECTOR3{transform.getOrigin().x(), transform.getOrigin().y(), transform.getOrigin().z()};
}

// D3DX uses row vectors, so the product applies scale first, then rotation, then translation. For
// example, size 2, identity rotation and translation (1,0,0) take vertex (1,1,1) to (2,2,2) and
// then to (3,2,2).
D3DXMATRIX WorldMatrix(float size, const D3DXQUATERNION& rotation, const D3DXVECTOR3& translation) {
    D3DXMATRIX scale, turn, move, world;
    D3DXMatrixScaling(&scale, size, size, size);
    D3DXMatrixRotationQuaternion(&turn, &rotation);
    D3DXMatrixTranslation(&move, translation.x, translation.y, translation.z);
    D3DXMatrixMultiply(&world, &scale, &turn);
    D3DXMatrixMultiply(&world, &world, &move);
    return world;
}

// The atlas is one uniform 0x80 coverage. With the swizzle (1,1,1,red), every glyph samples as
// white at alpha 128/255 and draws as a half-transparent box.
void StatsTextQuads::Prepare() {
    program_ = BuildProgram(kTextVertex, kTextFragment);
    screen_ = glGetUniformLocation(program_, "screenSize");
    alphaTest_ = glGetUniformLocation(program_, "alphaTest");
    glCreateTextures(GL_TEXTURE_2D, 1, &atlas_);
    glTextureStorage2D(atlas_, 1, GL_R8, 256, 256);
    std::vector<unsigned char> coverage(256 * 256, 0x80);
    glTextureSubImage2D(atlas_, 0, 0, 0, 256, 256, GL_RED, GL_UNSIGNED_BYTE, coverage.data());
    const GLint swizzle[4] = {GL_ONE, GL_ONE, GL_ONE, GL_RED};
    glTextureParameteriv(atlas_, GL_TEXTURE_SWIZZLE_RGBA, swizzle);
    glTextureParameteri(atlas_, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTextureParameteri(atlas_, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // With no statistics the text is empty, so no vertices are made and Right and Bottom stay 0.
    const wchar_t* text = gStats ? FormatStats(gStats) : L"";
    float x = 5, y = 5;
    for (const wchar_t* c = text; *c; ++c) {
        if (*c == L'\n') {
            x = 5;
            y += 24;
            continue;
        }
        // A space advances the pen but adds no geometry.
        if (*c != L' ') {
            const Vertex q[4] = {{x, y, 0, 0, 0, 0xFFFFFF00u}, {x + 12, y, 0, 0.05f, 0, 0xFFFFFF00u},
                                 {x + 12, y + 20, 0, 0.05f, 0.08f, 0xFFFFFF00u}, {x, y + 20, 0, 0, 0.08f, 0xFFFFFF00u}};
            // Two triangles, 0-1-2 and 0-2-3, expand the quad into six vertices, because Draw uses
            // GL_TRIANGLES with no index buffer.
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int i : order) vertices_.push_back(q[i]);
            right_ = std::max(right_, x + 12);
            bottom_ = std::max(bottom_, y + 20);
        }
        x += 12;
    }
    glCreateBuffers(1, &buffer_);
    // A Vertex is 24 bytes, so this 64 KiB store holds 2730 vertices, which is 455 visible
    // characters.
    glNamedBufferData(buffer_, 64 * 1024, nullptr, GL_STREAM_DRAW);
    glCreateVertexArrays(1, &array_);
    // The attribute offsets 0, 12 and 20 match x,y,z, u,v and color in the 24-byte Vertex. The
    // colour is read as four normalised bytes.
    glVertexArrayVertexBuffer(array_, 0, buffer_, 0, sizeof(Vertex));
    glEnableVertexArrayAttrib(array_, 0);
    glVertexArrayAttribFormat(array_, 0, 3, GL_FLOAT, GL_FALSE, 0);
    glEnableVertexArrayAttrib(array_, 1);
    glVertexArrayAttribFormat(array_, 1, 2, GL_FLOAT, GL_FALSE, 12);
    glEnableVertexArrayAttrib(array_, 2);
    glVertexArrayAttribFormat(array_, 2, 4, GL_UNSIGNED_BYTE, GL_TRUE, 20);
    for (GLuint i = 0; i < 3; ++i) glVertexArrayAttribBinding(array_, i, 0);
}

// Re-specifying the store with null data detaches it from draws still in flight, so the sub-data
// upload need not wait for them.
void StatsTextQuads::Draw(float width, float height) {
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(vertices_.size() * sizeof(Vertex));
    glNamedBufferData(buffer_, 64 * 1024, nullptr, GL_STREAM_DRAW);
    glNamedBufferSubData(buffer_, 0, bytes, vertices_.data());
    glUseProgram(program_);
    glUniform2f(screen_, width, height);
    glUniform1i(alphaTest_, 1);
    glBindVertexArray(array_);
    glBindTextureUnit(0, atlas_);
    glDisable(GL_CULL_FACE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glBlendEquation(GL_FUNC_ADD);
    // With the depth test off, GL writes no depth whatever the mask, so the text neither hides the
    // scene nor is hidden by it.
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_TRUE);
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(vertices_.size()));
}

// Zeroed names and cleared vertices let Prepare run again without appending to the old text.
void StatsTextQuads::Release() {
    if (program_) glDeleteProgram(program_);
    if (array_) glDeleteVertexArrays(1, &array_);
    if (buffer_) glDeleteBuffers(1, &buffer_);
    if (atlas_) glDeleteTextures(1, &atlas_);
    program_ = array_ = buffer_ = atlas_ = 0;
    vertices_.clear();
}
