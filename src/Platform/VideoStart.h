// VideoStart.h -- SDL's video started on the X display.
#pragma once

namespace platform {

// SDL_Init(SDL_INIT_VIDEO), with the X display held by a connection of our own meanwhile;
// its result.
int StartVideo();

}  // namespace platform
