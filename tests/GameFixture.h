// GameFixture.h -- the whole game in the test's process, started as the program starts it: a real
// window and device, physics world, sound, SDL input, statistics and the scene on the title screen.
#pragma once

#include <gtest/gtest.h>

#include <AL/alut.h>

#include "App/App.h"
#include "App/PhysicsWorld.h"
#include "App/SDLInput.h"
#include "App/Sound.h"
#include "AssetSupport.h"
#include "Game/GameState.h"
#include "Game/Scene.h"
#include "Graphics/Stats.h"
#include "GraphicsFixture.h"

class GameFixture : public ::testing::Test {
protected:
    void SetUp() override { StartGame(nullptr); }

    // With the given input, or SDL's when none is given.
    void StartGame(Input* input) {
        if (!OpenGraphics()) GTEST_SKIP() << "no display or no device";
        CreatePhysicsWorld();
        InitSound();
        ownInput = input ? nullptr : new SDLInput();
        gInput = input ? input : ownInput;
        gStats = new Stats();
        InitStats(gStats);
        gGameState = Title;
        gDimension = 4;
        gNumColors = 3;
        gShowStats = false;
        SceneInit();
    }
    // In the program's shutdown order; an SDLInput takes SDL down before the window goes.
    void TearDown() override {
        if (!gStats) return;
        SceneShutdown();
        FreeAssets(gAssets);
        ReleaseStats(gStats);
        delete gStats;
        gStats = nullptr;
        delete ownInput;
        ownInput = nullptr;
        gInput = nullptr;
        alutExit();
        DestroyPhysicsWorld();
        CloseGraphics();
        gGameState = Title;
        gDimension = 4;
        gNumColors = 3;
        gShowStats = false;
    }

    SDLInput* ownInput = nullptr;
};
