// Stats.h -- the statistics record and its overlay; gStats.
#pragma once

#include <cstdint>

#include "D3DX9.h"

struct Stats {
    float framesPerSecond;
    float updatesPerSecond;
    IDirect3DDevice9* device;
    ID3DXFont* font;
    float millisecondsPerFrame;
    std::int32_t triangleCount;
    std::int32_t vertexCount;
    std::int32_t rigidBodyCount;
};

extern Stats* gStats;

// Fills a record (fonts on gDevice).
void InitStats(Stats* stats);
void ReleaseStats(Stats* stats);
void DrawStats();
void OnStatsDeviceLost();
void OnStatsDeviceReset();

// The overlay's text for the figures of stats, as DrawStats formats it.
const wchar_t* FormatStats(const Stats* stats);
