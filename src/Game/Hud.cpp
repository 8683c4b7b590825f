// Hud.cpp -- the screens drawn over the scene: title, rules, controls, game over and win.
#include "Hud.h"

#include "App/App.h"
#include "Game/GameState.h"

Hud* gHud = nullptr;

namespace {

const std::size_t kTextSize = 512;
// Rewritten from the current screen's text on every DrawHud that has text, then handed to the
// font.
wchar_t gHudText[kTextSize];

const wchar_t* const kRulesText =
    L"RULES:\n------\n\n"
    L"- Connect the two pulsating cubes using a path of same-color cubes\n"
    L"- Click on a cube to select it, and an adjacent cube to swap them\n"
    L"- The goal is to remove all the colored cubes\n"
    L"- If any cubes become stranded, never to be connected, the game is over\n";

const wchar_t* const kControlsText =
    L"CONTROLS:\n---------\n\n"
    L"Exit: ESC\nRestart: R\n\n"
    L"Select Cube: Left Mouse\nRotate World: Right Mouse\nZoom: Scroll Wheel\n\n"
    L"Increase Num Colors: 0 (up to 5)\nDecrease Num Colors: 9 (down to 2)\n"
    L"Increase World Dimension: = (up to 9x9x9)\nDecrease World Dimension: - (down to 3x3x3)\n\n"
    L"Display Stats: S\n";

const wchar_t* const kGameOverText = L"GAME OVER!";
const wchar_t* const kWonText = L"YOU WIN!";

const D3DCOLOR kWhite = 0xFFFFFFFF;

// Only the height differs between the two fonts: 24 for the small one and 80 for the large one.
D3DXFONT_DESCW HudFontDesc(INT height) {
    return D3DXFONT_DESCW{height, 0, 400, 2, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0,
                          L"ProFontWindows"};
}

// One mip level in the managed pool, so the texture needs nothing around a device reset; pixels
// equal to the color key turn transparent, and a file that fails to load gives null.
IDirect3DTexture9* LoadPicture(IDirect3DDevice9* device, LPCWSTR file) {
    IDirect3DTexture9* texture = nullptr;
    D3DXCreateTextureFromFileExW(device, file, 0, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, D3DX_FILTER_TRIANGLE,
                                 D3DX_DEFAULT, 0xFFFF00FF, nullptr, nullptr, &texture);
    return texture;
}

// The texts hold no conversions, so the buffer receives each unchanged.
void FormatHudText(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    vswprintf_s(gHudText, kTextSize, format, args);
    va_end(args);
}

template <typename T>
void ReleaseField(T*& object) {
    if (object) {
        object->Release();
        object = nullptr;
    }
}

// Members are named through pointers-to-member, so one table chooses which of gHud's objects to
// read; font is read only when text is set.
struct Screen {
    IDirect3DTexture9* Hud::*picture;
    float x, y;
    const wchar_t* text;  // null: the picture alone
    ID3DXFont* Hud::*font;
    // Only the top-left corner places the text, since it is drawn with DT_NOCLIP.
    RECT rect;
};

// Positions and rectangles in back-buffer pixels; the 1024-pixel pictures start 100 pixels
// above the top edge.
bool ScreenOf(GameState state, Screen* screen) {
    // Playing, and any value outside the five listed states, draws nothing.
    switch (state) {
        case Title: *screen = {&Hud::titleTexture, 128, -100, nullptr, nullptr, {0, 0, 0, 0}}; return true;
        case Rules:
            *screen = {&Hud::backgroundTexture, 128, -100, kRulesText, &Hud::smallFont, {200, 200, 1130, 650}};
            return true;
        case Controls:
            *screen = {&Hud::backgroundTexture, 128, -100, kControlsText, &Hud::smallFont, {200, 200, 1130, 650}};
            return true;
        case GameOver:
            *screen = {&Hud::boxTexture, 384, 100, kGameOverText, &Hud::largeFont, {445, 320, 1130, 650}};
            return true;
        case Won:
            *screen = {&Hud::boxTexture, 384, 100, kWonText, &Hud::largeFont, {480, 320, 1130, 650}};
            return true;
        default: return false;
    }
}

}  // namespace

// Each creation that fails leaves its field null, and the other functions pass over null fields.
Hud::Hud()
    : device(gDevice), smallFont(nullptr), largeFont(nullptr), titleTexture(nullptr), backgroundTexture(nullptr),
      boxTexture(nullptr), sprite(nullptr) {
    // The font file is added before the fonts are created, so its face is there to be matched.
    AddFontResourceW(L"res\\ProFontWindows.ttf");
    const D3DXFONT_DESCW small = HudFontDesc(24);
    D3DXCreateFontIndirectW(device, &small, &smallFont);
    const D3DXFONT_DESCW large = HudFontDesc(80);
    D3DXCreateFontIndirectW(device, &large, &largeFont);
    backgroundTexture = LoadPicture(device, L"res\\background1024.png");
    titleTexture = LoadPicture(device, L"res\\title1024.png");
    boxTexture = LoadPicture(device, L"res\\box.png");
    D3DXCreateSprite(device, &sprite);
}

// Releases the Direct3D objects only; the Hud itself is neither deleted nor cleared from gHud.
void ReleaseHud(Hud* hud) {
    if (!hud) return;
    ReleaseField(hud->smallFont);
    ReleaseField(hud->largeFont);
    ReleaseField(hud->sprite);
    ReleaseField(hud->backgroundTexture);
    ReleaseField(hud->titleTexture);
    ReleaseField(hud->boxTexture);
}

// A missing object is passed over: no picture without the sprite or texture, no text
// without the font.
void DrawHud() {
    Screen screen;
    if (!gHud || !ScreenOf(gGameState, &screen)) return;
    if (screen.text) FormatHudText(screen.text);

    IDirect3DTexture9* picture = gHud->*screen.picture;
    if (gHud->sprite && picture) {
        const D3DXVECTOR3 position(screen.x, screen.y, 0.0f);
        // Alpha blending lets the scene show through the transparent parts of the picture.
        gHud->sprite->Begin(D3DXSPRITE_ALPHABLEND);
        gHud->sprite->Draw(picture, nullptr, nullptr, &position, kWhite);
        gHud->sprite->End();
    }

    if (!screen.text) return;
    ID3DXFont* font = gHud->*screen.font;
    // A count of -1 draws up to the terminating zero.
    if (font) font->DrawTextW(nullptr, gHudText, -1, &screen.rect, DT_NOCLIP, kWhite);
}

// Must be called before the device's Reset: fonts and sprite hold device resources that have to be
// let go first, while the managed textures need nothing.
void OnHudDeviceLost() {
    if (!gHud) return;
    if (gHud->smallFont) gHud->smallFont->OnLostDevice();
    if (gHud->largeFont) gHud->largeFont->OnLostDevice();
    if (gHud->sprite) gHud->sprite->OnLostDevice();
}

// The counterpart of OnHudDeviceLost, called once Reset has succeeded.
void OnHudDeviceReset() {
    if (!gHud) return;
    if (gHud->smallFont) gHud->smallFont->OnResetDevice();
    if (gHud->largeFont) gHud->largeFont->OnResetDevice();
    if (gHud->sprite) gHud->sprite->OnResetDevice();
}
