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

// Called, when set, at the end of each step of SceneInit and SceneRender with the step's name,
// so that the steps can be timed one by one.
extern void (*gSceneStepDone)(const char* step);

void SceneInit();
void SceneUpdate(float step);
void SceneRender();
void ResetSceneDevice();
void SceneShutdown();
void DeleteWorld(World* world);
