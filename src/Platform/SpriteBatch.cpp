// SpriteBatch.cpp -- the GL program and vertex stream that draw sprite and text quads.
#include "SpriteBatch.h"

#include <algorithm>

#include "DeviceCore.h"
#include "Direct3D9Device.h"
#include "GLDecode.h"
#include "GlslProgram.h"
#include "ProgramCache.h"
#include "Texture9.h"

namespace platform {

namespace {

// Maps back-buffer pixels to clip space from the screenSize uniform that Flush sets on each draw.
// For an 800 by 600 buffer, x = 400 gives 400 * 2 / 800 - 1 = 0, and y = 0 gives 1 - 0 = 1, which
// is the top edge.
const char* const kVertexShader = R"(#version 330 core
layout(location = 0) in vec3 position;
layout(location = 1) in vec2 texCoord;
layout(location = 2) in vec4 color;
uniform vec2 screenSize;
out vec2 vTexCoord;
out vec4 vColor;
void main() {
    // Pixels, y down, to clip space; depth is z itself, as with the sprite's screen transform.
    gl_Position = vec4(position.x * 2.0 / screenSize.x - 1.0, 1.0 - position.y * 2.0 / screenSize.y,
                       position.z, 1.0);
    vTexCoord = texCoord;
    vColor = color;
}
)";

// Each fragment is its texel times the vertex colour, so both colour and alpha are modulated. The
// sampler reads texture unit 0, which CreateGLObjects sets once per program.
const char* const kFragmentShader = R"(#version 330 core
in vec2 vTexCoord;
in vec4 vColor;
uniform sampler2D image;
out vec4 fragColor;
void main() {
    fragColor = texture(image, vTexCoord) * vColor;
}
)";

// The state a batch draws with until SetState replaces it, in BatchState's field order. Blending
// is source alpha over one minus source alpha, added. The depth test and depth writes are off, the
// depth compare is less-or-equal, and the alpha test is on.
const BatchState kDefaultState = {true,  GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_FUNC_ADD,
                                  false, false,        GL_LEQUAL,              true};

}  // namespace

// Reads all eight render states first, into values at the same indices as states, and then
// converts each to its GL form. The on/off states count any nonzero value as on.
BatchState DeviceBatchState(IDirect3DDevice9* device) {
    DWORD values[8] = {};
    const D3DRENDERSTATETYPE states[8] = {D3DRS_ALPHABLENDENABLE, D3DRS_SRCBLEND,     D3DRS_DESTBLEND,
                                           D3DRS_BLENDOP,          D3DRS_ZENABLE,      D3DRS_ZWRITEENABLE,
                                           D3DRS_ZFUNC,            D3DRS_ALPHATESTENABLE};
    for (int i = 0; i < 8; ++i) device->GetRenderState(states[i], &values[i]);
    BatchState s;
    s.blend = values[0] != 0;
    s.sourceBlend = DecodeBlend(values[1]);
    s.destBlend = DecodeBlend(values[2]);
    s.blendOp = DecodeBlendOp(values[3]);
    s.depthTest = values[4] != 0;
    s.depthWrite = values[5] != 0;
    s.depthFunc = DecodeCompareFunc(values[6]);
    s.alphaTest = values[7] != 0;
    return s;
}

SpriteBatch::SpriteBatch(IDirect3DDevice9* device_) : device(device_), state(kDefaultState) {}

SpriteBatch::~SpriteBatch() {
    if (HasGLContext()) DestroyGLObjects();
}

bool SpriteBatch::CreateGLObjects() {
    // An early return when the objects already exist, so a second call does not count this batch
    // twice as a user of the shared program.
    if (program) return true;
    if (!HasGLContext()) return false;
    // One program serves every batch of the device; a batch without a device has its own.
    SharedGLProgram* shared = SpriteProgramOf(device);
    // With a device slot, the program lives there and is counted by users. Otherwise the local own
    // slot is filled, and its program belongs to this batch alone.
    SharedGLProgram own;
    SharedGLProgram& slot = shared ? *shared : own;
    // Only a batch that finds the slot empty links the program, or loads it from the disk cache,
    // and looks up its uniforms. Later batches reuse the name and the location.
    if (!slot.name) {
        slot.name = CachedProgram(kVertexShader, kFragmentShader,
                                  [] { return LinkGlslProgram("sprites and text", kVertexShader, kFragmentShader); });
        if (!slot.name) return false;
        slot.screenSizeLocation = glGetUniformLocation(slot.name, "screenSize");
        glProgramUniform1i(slot.name, glGetUniformLocation(slot.name, "image"), 0);
    }
    // Only the device's count matters. DestroyGLObjects decrements it only when ownsProgram is
    // false.
    ++slot.users;
    ownsProgram = !shared;
    program = slot.name;
    screenSizeLocation = slot.screenSizeLocation;

    // Made with capacity 0, so the first Flush's Write grows the storage to the size of the queued
    // vertices.
    vertexBuffer.Create(0);
    glCreateVertexArrays(1, &vertexArray);
    // One vertex binding at index 0, with a stride of one Vertex. Attributes 0, 1 and 2 read
    // position, texture coordinate and colour at their offsets within it.
    glVertexArrayVertexBuffer(vertexArray, 0, vertexBuffer.Name(), 0, sizeof(Vertex));
    glEnableVertexArrayAttrib(vertexArray, 0);
    glVertexArrayAttribFormat(vertexArray, 0, 3, GL_FLOAT, GL_FALSE, offsetof(Vertex, x));
    glVertexArrayAttribBinding(vertexArray, 0, 0);
    glEnableVertexArrayAttrib(vertexArray, 1);
    glVertexArrayAttribFormat(vertexArray, 1, 2, GL_FLOAT, GL_FALSE, offsetof(Vertex, u));
    glVertexArrayAttribBinding(vertexArray, 1, 0);
    // A D3DCOLOR in memory is B, G, R, A bytes.
    glEnableVertexArrayAttrib(vertexArray, 2);
    // Size GL_BGRA with normalisation turns the four bytes into 0..1 channels in the right order.
    // For example, 0x80FF0000 reaches the shader as red 1 with alpha about 0.5.
    glVertexArrayAttribFormat(vertexArray, 2, GL_BGRA, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(Vertex, color));
    glVertexArrayAttribBinding(vertexArray, 2, 0);
    return true;
}

// Quads still queued are dropped, not drawn.
void SpriteBatch::DestroyGLObjects() {
    vertices.clear();
    texture = 0;
    // An owned program is deleted outright. A shared one is deleted only by its last user, and the
    // slot's name is zeroed so the next CreateGLObjects links it anew.
    SharedGLProgram* shared = ownsProgram ? nullptr : SpriteProgramOf(device);
    if (program && (!shared || --shared->users == 0)) {
        glDeleteProgram(program);
        if (shared) shared->name = 0;
    }
    if (vertexArray) glDeleteVertexArrays(1, &vertexArray);
    vertexBuffer.Release();
    // Zeroing program makes HasGLObjects false and lets CreateGLObjects rebuild everything.
    program = vertexArray = 0;
}

void SpriteBatch::SetClip(const RECT* rect) {
    clipped = rect != nullptr;
    // The rectangle is copied, so the caller's may go away; it takes effect at the next Flush.
    if (rect) clip = *rect;
}

void SpriteBatch::AddQuad(GLuint quadTexture, float left, float top, float right, float bottom, float z, float u0,
                          float v0, float u1, float v1, D3DCOLOR color) {
    // Each draw binds a single texture, so a change of texture draws the queue first. Quads of the
    // same texture keep accumulating.
    if (quadTexture != texture && !vertices.empty()) Flush();
    texture = quadTexture;
    const Vertex topLeft = {left, top, z, u0, v0, color};
    const Vertex topRight = {right, top, z, u1, v0, color};
    const Vertex bottomLeft = {left, bottom, z, u0, v1, color};
    const Vertex bottomRight = {right, bottom, z, u1, v1, color};
    // Each quad adds six vertices, with no index buffer: the triangles top-left, top-right,
    // bottom-left and top-right, bottom-right, bottom-left. A quad from (10,20) to (42,52) covers
    // 32 by 32 pixels.
    vertices.push_back(topLeft);
    vertices.push_back(topRight);
    vertices.push_back(bottomLeft);
    vertices.push_back(topRight);
    vertices.push_back(bottomRight);
    vertices.push_back(bottomLeft);
}

void SpriteBatch::Flush() {
    if (vertices.empty()) return;
    // The device's queued draws go out before this one, so the drawing order is kept.
    FlushDeviceDraws(device);
    // Without a program, a texture or a device, the quads are discarded so they do not pile up.
    if (!program || !texture || !device) {
        vertices.clear();
        return;
    }
    UINT width = 0, height = 0;
    // Read on every flush, so a back buffer resized by a reset is picked up.
    GetBackBufferSize(device, &width, &height);

    // Writes at offset 0. When the vertices outgrow the buffer's capacity, Write grows the storage
    // first.
    vertexBuffer.Write(0, GLsizeiptr(vertices.size() * sizeof(Vertex)), vertices.data());

    glProgramUniform2f(program, screenSizeLocation, float(width), float(height));
    Direct3DDevice9* core = AsDevice(device);
    const RECT* clipRect = clipped ? &clip : nullptr;
    // The device applies the batch state, program, vertex array, texture and clip before the draw
    // and undoes the clip after it.
    core->PrepareBatchDraw(state, program, vertexArray, texture, clipRect);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
    core->FinishBatchDraw(clipRect);
    vertices.clear();
}

}  // namespace platform
