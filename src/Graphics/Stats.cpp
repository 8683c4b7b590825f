// Stats.cpp -- the statistics record and its overlay: six lines of figures in the top left corner.
#include "Stats.h"

#include "App/App.h"

Stats* gStats = nullptr;

namespace {

// One shared buffer: each FormatStats call overwrites the text that the previous call returned.
const std::size_t kTextSize = 512;
wchar_t gStatsText[kTextSize];

// Opaque, since the top byte is alpha in the D3DCOLOR layout.
const D3DCOLOR kStatsColor = 0xFFFF6600;

}  // namespace

// Zeroes the figures and takes the device from gDevice. If font creation fails, font stays null,
// and DrawStats and the device handlers check for that.
void InitStats(Stats* stats) {
    stats->framesPerSecond = 0;
    stats->updatesPerSecond = 0;
    stats->millisecondsPerFrame = 0;
    stats->device = gDevice;
    stats->triangleCount = 0;
    stats->vertexCount = 0;
    stats->rigidBodyCount = 0;
    stats->font = nullptr;

    // The font file is registered first, so that the face name in desc can be found when the font
    // is created.
    AddFontResourceW(L"res\\ProFontWindows.ttf");

    const D3DXFONT_DESCW desc = {24, 0, 400, 2, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0,
                                 L"ProFontWindows"};
    D3DXCreateFontIndirectW(stats->device, &desc, &stats->font);
}

void ReleaseStats(Stats* stats) {
    if (stats->font) {
        stats->font->Release();
        stats->font = nullptr;
    }
}

const wchar_t* FormatStats(const Stats* stats) {
    swprintf_s(gStatsText, kTextSize,
               L"Frames Per Second = %.2f\nUpdates Per Second = %.2f\nMilliseconds Per Frame = %.4f\n"
               L"Triangle Count = %d\nVertex Count = %d\nRigid Bodies = %d\n",
               double(stats->framesPerSecond), double(stats->updatesPerSecond), double(stats->millisecondsPerFrame),
               int(stats->triangleCount), int(stats->vertexCount), int(stats->rigidBodyCount));
    return gStatsText;
}

void DrawStats() {
    if (!gStats) return;
    FormatStats(gStats);
    if (!gStats->font) return;
    // DT_NOCLIP lets the six lines run past this small rectangle, so only its corner (5, 5) places
    // them.
    RECT rect = {5, 5, 20, 10};
    gStats->font->DrawTextW(nullptr, gStatsText, -1, &rect, DT_NOCLIP, kStatsColor);
}

// The font gives up its device resources while the device is lost and recreates them on reset;
// both calls skip a missing record or font.
void OnStatsDeviceLost() {
    if (gStats && gStats->font) gStats->font->OnLostDevice();
}

void OnStatsDeviceReset() {
    if (gStats && gStats->font) gStats->font->OnResetDevice();
}
