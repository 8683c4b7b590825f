// WinMain.cpp -- start-up, the main loop and shutdown.
#include <AL/alut.h>
#include <SDL/SDL.h>

#include <cstdio>

#include "App.h"
#include "Game/Scene.h"
#include "Graphics/Effect.h"
#include "Graphics/ModelReader.h"
#include "Graphics/Stats.h"
#include "Input.h"
#include "MainLoop.h"
#include "PhysicsWorld.h"
#include "SDLApp.h"
#include "SDLInput.h"
#include "DebugPrint.h"
#include "Sound.h"
#include "Win32.h"

namespace {

// Shutdown in its fixed order, the scene first and the physics world last; each object
// only if start-up got as far as making it. A read ahead the scene never took ends here.
void ShutDown(bool sceneMade) {
    if (sceneMade) SceneShutdown();
    DropModelReadAhead();
    if (gStats) {
        ReleaseStats(gStats);
        delete gStats;
        gStats = nullptr;
    }
    if (gInput) {
        delete gInput;  // shuts SDL down
        gInput = nullptr;
    } else {
        SDL_Quit();
    }
    if (gApp) {
        delete gApp;  // releases the device and the Direct3D object
        gApp = nullptr;
    }
    alutExit();
    DestroyPhysicsWorld();
}

}  // namespace

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    InitLoop(&gLoop, timeGetTime());
    CreatePhysicsWorld();
    InitSound();
    gApp = new SDLApp();
    // Every frame and every mesh needs the device and the effect: without them the program
    // says why on stderr and ends with a failure status rather than run blind.
    if (!gDevice) {
        const char* why = SDL_GetError();
        DebugPrint(L"game: %s\n", why && *why ? why : "cannot create the Direct3D device");
        ShutDown(false);
        return 1;
    }
    gInput = new SDLInput();
    gStats = new Stats();
    InitStats(gStats);
    D3DXCreateEffectFromResourceW(gDevice, nullptr, MAKEINTRESOURCE(kEffectResourceId), nullptr, nullptr,
                                  D3DXSHADER_DEBUG, nullptr, &gEffect, nullptr);
    if (!gEffect) {
        DebugPrint(L"game: the effect did not compile\n");
        ShutDown(false);
        return 1;
    }
    SceneInit();

    MSG msg;
    RunMainLoop(gApp, &gLoop, &msg, gStats, timeGetTime);

    ShutDown(true);
    return static_cast<int>(msg.wParam);
}
