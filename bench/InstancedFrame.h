// InstancedFrame.h -- the game's frame drawn as cheaply as OpenGL allows: the honest yardstick.
#pragma once

#include <epoxy/gl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "D3DX9.h"
#include "FrameParts.h"
#include "Graphics/Color.h"

// Draws the picture SceneRender draws in play with the statistics on, with none of the game's
// structure: hand-written GLSL doing the effect's lighting, the core and every cube in one
// instanced draw per pass, each model in one draw, the text in one, straight into the window
// (no back buffer of its own, no copy), then the swap.
class InstancedFrame {
public:
    // Takes the scene as it stands (camera, entities, statistics text).
    bool Prepare();
    // One frame, swapped and finished (glFinish) before it returns.
    void Draw();
    // One frame, swapped: a loop of these presents as a program of its own would.
    void Present();
    // One frame into the window's back buffer, not swapped.
    void Render();
    // The frame without the swap, read back from the window's back buffer: rows top to bottom,
    // 0xFFRRGGBB, as the layer's read-back gives them.
    void DrawAndRead(std::vector<std::uint32_t>* pixels);
    void Release();

    const std::string& Error() const { return error_; }
    // The statistics text is plain boxes here: its corner is left out of the comparison.
    int TextRight() const { return int(text_.Right()) + 8; }
    int TextBottom() const { return int(text_.Bottom()) + 8; }

private:
    struct Instance {
        float world[16];  // rows of the D3D world matrix
        Color color;
    };
    struct Body {
        float size;
        D3DXQUATERNION rotation;
        D3DXVECTOR3 translation;
        Color color;
    };
    using Model = GLModel;

    void MakeModel(Model* model, const void* vertices, unsigned vertexCount, const unsigned short* indices,
                   unsigned indexCount);

    std::string error_;
    GLuint program_ = 0, instanceBuffer_ = 0;
    GLint view_ = -1, projection_ = -1, border_ = -1;
    Model cube_;
    std::vector<Model> assets_;
    unsigned cubeCount_ = 0;     // the core and the cubes: the first instances
    std::vector<Body> bodies_;   // cubes first, then the models
    std::vector<Instance> instances_;
    D3DXMATRIX viewMatrix_, projectionMatrix_;
    StatsTextQuads text_;
};
