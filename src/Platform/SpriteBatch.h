// SpriteBatch.h -- textured quads in back-buffer pixels: the drawing that sprites and fonts share.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

#include "D3DX9.h"
#include "StreamedBuffer.h"

namespace platform {

// The GL state a batch draws with, taken from the device's render states.
struct BatchState {
    bool blend;
    GLenum sourceBlend;
    GLenum destBlend;
    GLenum blendOp;
    bool depthTest;
    bool depthWrite;
    GLenum depthFunc;
    bool alphaTest;  // texels whose alpha ends at 0 are dropped
};

// Blend, depth and alpha test as the device's render states stand now.
BatchState DeviceBatchState(IDirect3DDevice9* device);

// Quads queued with their texture and drawn together by Flush, through the device's state
// groups. Positions are back-buffer pixels, y down, and
// texture coordinate v = 0 is a texture's top row. Culling and wireframe never apply.
class SpriteBatch {
public:
    explicit SpriteBatch(IDirect3DDevice9* device);
    ~SpriteBatch();
    SpriteBatch(const SpriteBatch&) = delete;
    SpriteBatch& operator=(const SpriteBatch&) = delete;

    // The program, vertex array and vertex buffer; false when GL cannot make them.
    bool CreateGLObjects();
    void DestroyGLObjects();
    bool HasGLObjects() const { return program != 0; }

    void SetState(const BatchState& next) { state = next; }
    // Draws only inside the rectangle (back-buffer pixels) until cleared with null.
    void SetClip(const RECT* rect);

    // A quad of another texture than the queued ones draws those first.
    void AddQuad(GLuint texture, float left, float top, float right, float bottom, float z, float u0, float v0,
                 float u1, float v1, D3DCOLOR color);
    // Draws and empties the queue; without GL objects the queue is only emptied.
    void Flush();

private:
    struct Vertex {
        float x, y, z;
        float u, v;
        std::uint32_t color;
    };

    IDirect3DDevice9* device;
    GLuint program = 0;
    bool ownsProgram = false;  // made for this batch alone, not the device's shared one
    GLuint vertexArray = 0;
    StreamedBuffer vertexBuffer;
    GLint screenSizeLocation = -1;
    BatchState state;
    bool clipped = false;
    RECT clip = {0, 0, 0, 0};
    GLuint texture = 0;
    std::vector<Vertex> vertices;  // keeps its capacity from one flush to the next
};

// The batch of a sprite between its Begin and End, for a font drawing through it; null otherwise.
SpriteBatch* ActiveBatchOf(ID3DXSprite* sprite);

}  // namespace platform
