// VideoStart.h -- SDL's video started on the X display.
#pragma once

namespace platform {

// SDL_Init(SDL_INIT_VIDEO), with the X display held by a connection of our own meanwhile;
// its result. Before it, the driver's on-disk shader cache is turned off where its disk has no
// room for it (said once on stderr).
int StartVideo();

}  // namespace platform
