// Scene.h -- the scene around the World: set-up, per-update step, render, device reset, shutdown.
#pragma once

#include "Graphics/Entity.h"

class World;

// The ground model the scene loads.
constexpr const char* kGroundModelPath = "res\\ground_normals.obj";
// The side of a cube of the World.
constexpr float kCubeSize = 20.0f;

extern bool gShowStats;
extern Entity* gGroundPlane;

// One step of SceneInit or SceneRender, named.
struct SceneStep {
    const char* name;
    void (*run)();
};
// The steps SceneInit and SceneRender run, in their order, so that they can be run (and timed)
// one by one elsewhere.
extern const SceneStep kSceneInitSteps[];
extern const unsigned kSceneInitStepCount;
extern const SceneStep kSceneRenderSteps[];
extern const unsigned kSceneRenderStepCount;

void SceneInit();
void SceneUpdate(float step);
void SceneRender();
void ResetSceneDevice();
void SceneShutdown();
void DeleteWorld(World* world);
