// Scene.cpp -- the scene around the World: set-up, per-update step, render, device reset, shutdown.
#include "Scene.h"

#include <assimp/Importer.hpp>

#include "App/App.h"
#include "App/Input.h"
#include "Game/GameState.h"
#include "Game/Hud.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Camera.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"

bool gShowStats = false;
Entity* gGroundPlane = nullptr;

namespace {

constexpr unsigned kMinDimension = 3;
constexpr unsigned kMaxDimension = 9;
constexpr unsigned kMinColors = 2;
constexpr unsigned kMaxColors = 5;
const D3DXVECTOR4 kGroundPosition{0.0f, -150.0f, 0.0f, 0.0f};
constexpr float kGroundPlaneSize = 1000.0f;
constexpr Color kWhite{1.0f, 1.0f, 1.0f, 1.0f};

// The old World goes before the setting changes; the new one is built from the new setting.
void RebuildWorld(unsigned* setting, int change) {
    DeleteWorld(gWorld);
    gWorld = nullptr;
    if (setting) *setting = static_cast<unsigned>(static_cast<int>(*setting) + change);
    gWorld = new World(kCubeSize);
}

bool KeyPressed(InputCode code) { return gInput->IsKeyPressed(code); }

void RenderIfDrawable(Entity* entity) {
    if (entity && entity->mesh) RenderEntity(entity);
}

void StartImporterAndCubeMesh() {
    gImporter = new Assimp::Importer();
    CreateCubeMesh();
}

// The World keeps gCamera for picking and draws with gCubeMesh, so both come first.
void StartCameraAndWorld() {
    gCamera = InitCamera(0.0f, 0.0f, -150.0f, 0.0f, 0.0f, 0.0f);
    gAssets = new std::vector<Asset*>();
    gWorld = new World(kCubeSize);
}

void StartScreens() { gHud = new Hud(); }

void StartGroundModel() {
    Asset* ground = new Asset(kGroundModelPath);
    ground->position = kGroundPosition;
    gAssets->push_back(ground);
}

void StartGroundPlane() { gGroundPlane = InitPlaneEntity(new Entity, kGroundPosition, kGroundPlaneSize, kWhite); }

void RenderCoreBox() {
    ApplyCamera();
    if (gWorld) RenderIfDrawable(gWorld->coreBox);
}

void RenderCubes() {
    if (gWorld) {
        for (Cube* cube : gWorld->cubes) RenderIfDrawable(cube);
    }
}

// The screens (none in play) go over the World and under the ground model and the other
// assets. The ground plane is a body without a mesh: nothing of it is drawn.
void RenderAssets() {
    if (gAssets) {
        for (Asset* asset : *gAssets) RenderIfDrawable(asset);
    }
}

void RenderStats() {
    if (gShowStats && gStats) DrawStats();
}

}  // namespace

const SceneStep kSceneInitSteps[] = {
    {"importer, cube mesh", StartImporterAndCubeMesh},
    {"sounds", LoadSounds},
    {"camera, world", StartCameraAndWorld},
    {"screens (fonts, picture headers)", StartScreens},
    {"ground model", StartGroundModel},
    {"ground plane", StartGroundPlane},
};
const unsigned kSceneInitStepCount = sizeof kSceneInitSteps / sizeof kSceneInitSteps[0];

const SceneStep kSceneRenderSteps[] = {
    {"core box", RenderCoreBox},
    {"cubes", RenderCubes},
    {"screen", DrawHud},
    {"ground plane, ground model", RenderAssets},
    {"statistics", RenderStats},
};
const unsigned kSceneRenderStepCount = sizeof kSceneRenderSteps / sizeof kSceneRenderSteps[0];

void SceneInit() {
    for (const SceneStep& step : kSceneInitSteps) step.run();
}

void SceneUpdate(float step) {
    gInput->PollInput();

    // Every step below is tested whatever the earlier ones did, so one update may rebuild
    // the World more than once.
    if (KeyPressed(KeySpace) || gInput->IsButtonPressed(MouseLeft)) {
        switch (gGameState) {
        case Title:
            gGameState = Rules;
            break;
        case Rules:
            gGameState = Controls;
            break;
        case Controls:
            gGameState = Playing;
            break;
        case Playing:
            break;
        case GameOver:
        case Won:
            RebuildWorld(nullptr, 0);
            gGameState = Playing;
            break;
        }
    }

    if (KeyPressed(KeyS2)) gShowStats = !gShowStats;

    if (KeyPressed(KeyEquals) && gDimension < kMaxDimension) RebuildWorld(&gDimension, +1);
    if (KeyPressed(KeyMinus) && gDimension > kMinDimension) RebuildWorld(&gDimension, -1);
    if (KeyPressed(Key0) && gNumColors < kMaxColors) RebuildWorld(&gNumColors, +1);
    if (KeyPressed(Key9) && gNumColors > kMinColors) RebuildWorld(&gNumColors, -1);

    // The new World is built while the old state still holds.
    if (KeyPressed(KeyR)) {
        RebuildWorld(nullptr, 0);
        gGameState = Playing;
    }

    UpdateCamera();
    // Runs after the state change above, so the click that starts play also picks.
    UpdateWorld();
}

void SceneRender() {
    for (const SceneStep& step : kSceneRenderSteps) step.run();
}

void ResetSceneDevice() {
    ReleaseCubeMesh();
    OnStatsDeviceLost();
    OnHudDeviceLost();
    if (gAssets) {
        for (Asset* asset : *gAssets) {
            if (asset->mesh) ReleaseDeviceObjects(asset->mesh);
        }
    }

    // The result is not examined: while the device still reports it needs a reset, the
    // device-lost wait calls here again.
    if (gApp) gApp->ResetDevice();

    if (gCubeMesh) RestoreDeviceObjects(gCubeMesh);
    OnStatsDeviceReset();
    OnHudDeviceReset();
    if (gAssets) {
        for (Asset* asset : *gAssets) {
            if (asset->mesh) RestoreDeviceObjects(asset->mesh);
        }
    }
}

void SceneShutdown() {
    if (gGroundPlane) {
        DeleteEntity(gGroundPlane);
        gGroundPlane = nullptr;
    }
    if (gWorld) {
        DeleteWorld(gWorld);
        gWorld = nullptr;
    }
    if (gHud) {
        ReleaseHud(gHud);
        delete gHud;
        gHud = nullptr;
    }
    // No World is left to pick through a retired camera.
    delete gCamera;
    gCamera = nullptr;
    ReleaseRetiredCameras();
    delete gImporter;
    gImporter = nullptr;
    // Last: destroying a cube or the core takes the cube mesh's counts out of the statistics.
    if (gCubeMesh) {
        DeleteMesh(gCubeMesh);
        gCubeMesh = nullptr;
    }
    // The assets and the sound sources live to the end of the run.
}

void DeleteWorld(World* world) {
    delete world;
}
