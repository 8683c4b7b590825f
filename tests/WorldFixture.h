// WorldFixture.h -- a World in a real physics world, without a device: fake input, sounds, board helpers.
#pragma once

#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alut.h>
#include <btBulletDynamicsCommon.h>

#include <memory>
#include <set>
#include <string>

#include "App/Input.h"
#include "FakeInput.h"
#include "App/PhysicsWorld.h"
#include "Game/GameState.h"
#include "Game/World.h"
#include "Graphics/Camera.h"
#include "Graphics/Mesh.h"
#include "Graphics/Stats.h"

// The game sounds on OpenAL Soft's null device: a sound played since StopSounds is the one
// whose source is still playing (each lasts 75 ms or more).
class WorldFixture : public ::testing::Test {
protected:
    // Runs once before the suite's first test; alutOwned records whether this call opened ALUT, so
    // that TearDownTestSuite calls alutExit only in that case.
    static void SetUpTestSuite() {
        alutOwned = alutInit(nullptr, nullptr) == AL_TRUE;
        LoadSounds();
    }
    static void TearDownTestSuite() {
        // Deletes the SoundCount sources and zeroes every handle, so gSoundSources keeps no name
        // of a deleted source once the suite is over.
        alDeleteSources(SoundCount, gSoundSources);
        for (ALuint& source : gSoundSources) source = 0;
        if (alutOwned) alutExit();
    }

    // The physics world is created first, because the World built later puts its bodies into it;
    // the saved globals are put back by TearDown, and StopSounds keeps a sound left playing by an
    // earlier test out of PlayedSounds.
    void SetUp() override {
        CreatePhysicsWorld();
        gStats = new Stats{};
        savedCubeMesh = gCubeMesh;
        // From here until TearDown, cubes are made with headlessCube, a mesh that needs no device.
        gCubeMesh = &headlessCube;
        savedDimension = gDimension;
        savedColors = gNumColors;
        savedState = gGameState;
        gCamera = new Camera(0.0f, 0.0f, -150.0f, 0.0f, 0.0f, 0.0f);
        ComputeCameraView(gCamera);
        gInput = &input;
        gGameState = Playing;
        StopSounds();
    }
    // gWorld is cleared before the World is destroyed, so no global points at a freed World; the
    // World goes before DestroyPhysicsWorld because its bodies stay in gDynamicsWorld until then.
    void TearDown() override {
        gWorld = nullptr;
        world.reset();
        ReleaseRetiredCameras();
        delete gCamera;
        gCamera = nullptr;
        gInput = nullptr;
        gGameState = savedState;
        gDimension = savedDimension;
        gNumColors = savedColors;
        gCubeMesh = savedCubeMesh;
        delete gStats;
        gStats = nullptr;
        DestroyPhysicsWorld();
    }

    // The old World is destroyed before the new one is made, and gDimension and gNumColors are set
    // first because the new World is sized from them; 20.0f is the cube edge that cube->size
    // reports.
    World* Build(unsigned n, unsigned k) {
        gWorld = nullptr;
        world.reset();
        gDimension = n;
        gNumColors = k;
        world = std::make_unique<World>(20.0f);
        gWorld = world.get();
        return gWorld;
    }

    // Returns the cube in that face cell, or null once the cube there has been released.
    Cube* At(unsigned face, unsigned row, unsigned col) const { return world->Cell(face, row, col); }

    // Recolours a live cube, keeping colorCounts right.
    void Paint(Cube* cube, int color) {
        // The old colour is counted down before the new one is counted up, so painting a cube its
        // own colour leaves colorCounts unchanged; color is reset from CubeColors, which drops any
        // highlight or grey.
        world->colorCounts[cube->colorIndex] -= 1;
        cube->colorIndex = color;
        cube->color = CubeColors[color];
        world->colorCounts[color] += 1;
    }
    // Released cubes are skipped because their colour is no longer counted.
    void PaintAll(int color) {
        for (Cube* cube : world->cubes)
            if (IsLive(cube)) Paint(cube, color);
    }

    // Scans all 6·n·n cells, which is 96 at n = 4; a cube stays live while any of its one to three
    // cells still holds it.
    bool IsLive(const Cube* cube) const {
        const unsigned n = world->dimension;
        for (unsigned f = 0; f < 6; ++f)
            for (unsigned i = 0; i < n * n; ++i)
                if (world->faces[f][i] == cube) return true;
        return false;
    }
    std::set<Cube*> LiveCubes() const {
        // The set keeps each edge and corner cube once, though such a cube fills two or three
        // cells.
        std::set<Cube*> live;
        for (const auto& grid : world->faces)
            for (Cube* cube : grid)
                if (cube) live.insert(cube);
        return live;
    }

    // Bullet marks a static body with an inverse mass of zero.
    static bool IsStatic(const Entity* entity) { return entity->body->rigidBody->getInvMass() == 0.0f; }
    static btVector3 Velocity(const Entity* entity) { return entity->body->rigidBody->getLinearVelocity(); }
    static btVector3 Place(const Entity* entity) {
        btTransform transform;
        // Reads the motion state's transform, which Bullet updates as the simulation steps.
        entity->body->motionState->getWorldTransform(transform);
        return transform.getOrigin();
    }

    // A stopped source leaves AL_PLAYING, so after this call only sounds started later show up in
    // PlayedSounds.
    static void StopSounds() { alSourceStopv(SoundCount, gSoundSources); }
    // The sounds played since the last StopSounds, by name in Sound order.
    static std::string PlayedSounds() {
        // The array is indexed by the Sound value, so its order must match that enum.
        static const char* const names[SoundCount] = {"CubeSelect", "BadSelect", "CubeSwap",
                                                      "PathClear",  "Death",     "Win"};
        std::string played;
        for (int i = 0; i < SoundCount; ++i) {
            ALint state = 0;
            alGetSourcei(gSoundSources[i], AL_SOURCE_STATE, &state);
            if (state != AL_PLAYING) continue;
            // Names are joined by single spaces, for example "CubeSwap PathClear".
            if (!played.empty()) played += ' ';
            played += names[i];
        }
        return played;
    }

    static void Step(int updates) {
        // Each call adds 1 ms; Bullet runs its fixed 16 ms step only once that much time has built
        // up, at most once per call, so Step(100) covers about 0.1 s.
        for (int i = 0; i < updates; ++i) gDynamicsWorld->stepSimulation(0.001f, 1, 0.016f);
    }

    FakeInput input;
    std::unique_ptr<World> world;
    Mesh headlessCube{nullptr, CubeMeshData, nullptr};

private:
    static inline bool alutOwned = false;
    Mesh* savedCubeMesh = nullptr;
    // These defaults are overwritten in SetUp before they are ever read.
    unsigned savedDimension = 4, savedColors = 3;
    GameState savedState = Title;
};

