// Scene.h -- the scene around the World: set-up, per-update step, render, device reset, shutdown.
#pragma once

#include "Graphics/Entity.h"

class World;

// The ground model the scene loads.
constexpr const char* kGroundModelPath = "res\\ground_normals.obj";

extern bool gShowStats;
extern Entity* gGroundPlane;

void SceneInit();
void SceneUpdate(float step);
void SceneRender();
void ResetSceneDevice();
void SceneShutdown();
void DeleteWorld(World* world);
