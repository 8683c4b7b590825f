// FrameParts.h -- what the two hand-written frames share: entity poses and the statistics text.
#pragma once

#include <epoxy/gl.h>

#include <vector>

#include "D3DX9.h"

struct Entity;

// A linked program of the two GLSL sources; 0 when either fails.
GLuint BuildProgram(const char* vertexSource, const char* fragmentSource);

// A model's GL buffers and vertex array.
struct GLModel {
    GLuint vertexBuffer = 0, indexBuffer = 0, vertexArray = 0;
    GLsizei indexCount = 0;
    void Release();
};

// Binds the framebuffer, sets the device's conventions and the cubes' states (no blending,
// depth test less-equal), clears to the game's grey and depth 1: in one clear, or colour and
// depth apart as the game's two Clear calls do.
void BeginFrame(GLuint framebuffer, bool separateClears);

// The rotation and translation an entity is drawn with: its body's transform when it has one.
void EntityPose(const Entity* entity, D3DXQUATERNION* rotation, D3DXVECTOR3* translation);

// scale · rotation · translation, as RenderEntity builds the world matrix.
D3DXMATRIX WorldMatrix(float size, const D3DXQUATERNION& rotation, const D3DXVECTOR3& translation);

// The statistics text as the font lays it out, one quad a visible character, from a plain
// coverage texture, drawn in one batch with the states a sprite batch sets.
class StatsTextQuads {
public:
    void Prepare();
    // Orphans and fills the buffer, then draws into the bound framebuffer.
    void Draw(float width, float height);
    void Release();
    // Right and bottom edges of the text, in pixels from the top-left corner.
    float Right() const { return right_; }
    float Bottom() const { return bottom_; }

private:
    struct Vertex {
        float x, y, z, u, v;
        unsigned color;
    };
    GLuint program_ = 0, array_ = 0, buffer_ = 0, atlas_ = 0;
    GLint screen_ = -1, alphaTest_ = -1;
    float right_ = 0, bottom_ = 0;
    std::vector<Vertex> vertices_;
};
