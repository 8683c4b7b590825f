// Effect.h -- the shared effect compiled from resource 101.
#pragma once

#include "D3DX9.h"

extern ID3DXEffect* gEffect;

// The integer id of the effect source inside the executable.
constexpr int kEffectResourceId = 101;
