// Hud.h -- the screens drawn over the scene in every state but Playing; gHud.
#pragma once

#include "D3DX9.h"

class Hud {
public:
    Hud();

    IDirect3DDevice9* device;
    ID3DXFont* smallFont;
    ID3DXFont* largeFont;
    IDirect3DTexture9* titleTexture;
    IDirect3DTexture9* backgroundTexture;
    IDirect3DTexture9* boxTexture;
    ID3DXSprite* sprite;
};

extern Hud* gHud;

void ReleaseHud(Hud* hud);
void DrawHud();
void OnHudDeviceLost();
void OnHudDeviceReset();
