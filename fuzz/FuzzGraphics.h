// FuzzGraphics.h -- the real window, device and effect for the targets that draw.
#pragma once

#include <SDL/SDL.h>

#include <cstdio>
#include <cstdlib>

#include "../tests/GraphicsFixture.h"

// gApp, gDevice and gEffect as the game makes them; a target that cannot have them stops.
inline void OpenFuzzGraphics(const char* target) {
    if (OpenGraphics()) return;
    std::fprintf(stderr, "%s needs an X display and an OpenGL 4.5 device: %s\n", target, SDL_GetError());
    std::abort();
}
