// PlainFrame.h -- the game's frame written straight in OpenGL: the yardstick for the layer's cost.
#pragma once

#include <epoxy/gl.h>

#include <string>
#include <vector>

#include "D3DX9.h"
#include "FrameParts.h"
#include "Graphics/Color.h"

// Draws what SceneRender draws in play with the statistics on (every cube and the core in two
// passes, the asset models in one, the statistics text as one batch of quads), with the same
// buffer updates, the same compiled effect programs and the same states, where the device draws:
// straight into a 1280x800 window, else into a 1280x800 framebuffer of its own copied to the
// window; then the swap.
class PlainFrame {
public:
    // Takes the scene as it stands: the camera's view and projection, and for every drawn
    // entity its transform parts and colour; the statistics text. Needs the scene and gEffect's
    // source (resource 101).
    bool Prepare();
    // One frame, finished (glFinish) before it returns.
    void Draw();
    // Around Draw when it runs between the layer's frames: the GL bindings and states that the
    // layer believes are current, read back before and put back after (neither is timed).
    void SaveLayerState();
    void RestoreLayerState();
    void Release();

    unsigned DrawCount() const { return drawCount_; }
    const std::string& Error() const { return error_; }

private:
    struct Pass {
        GLuint program = 0;
        GLint world = -1, view = -1, projection = -1, lighting = -1;
        bool lightingIsUint = true;
        GLenum cullFace = 0;  // 0: culling off
    };
    struct Model : GLModel {
        std::vector<float> vertices;  // 10 floats a vertex, as the mesh's buffer holds them
        std::vector<Pass>* passes = nullptr;
    };
    struct Item {
        Model* model;
        float size;
        D3DXQUATERNION rotation;
        D3DXVECTOR3 translation;
        Color color;
    };

    bool BuildPasses(const char* technique, std::vector<Pass>* passes);
    bool MakeModel(Model* model, const void* vertices, unsigned vertexCount, const unsigned short* indices,
                   unsigned indexCount, std::vector<Pass>* passes);
    void DrawItem(const Item& item);

    std::string error_;
    unsigned drawCount_ = 0;
    GLuint framebuffer_ = 0, colorBuffer_ = 0, depthBuffer_ = 0;
    std::vector<Pass> borderPasses_, basicPasses_;
    Model cube_;
    std::vector<Model> assets_;
    std::vector<Item> items_;
    D3DXMATRIX view_, projection_;
    StatsTextQuads text_;
    int windowWidth_ = 1280, windowHeight_ = 800;
    bool direct_ = true;  // the window is the back buffer
    struct Saved {
        GLint framebuffer, readFramebuffer, drawFramebuffer, vertexArray, program, texture, cullFace, depthFunc,
            blendSrc, blendDst, blendEquation, polygonMode[2], viewport[4];
        GLboolean cull, blend, depthTest, depthMask, alphaTest, scissor;
    } saved_ = {};
};
