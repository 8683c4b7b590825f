// VideoStart.cpp -- SDL's video started while a connection of our own holds the X display.
#include "VideoStart.h"

#include <SDL/SDL.h>
#include <X11/Xlib.h>

namespace platform {

// SDL's X driver first checks the display with a connection that it closes at once, then opens
// the ones it keeps. A server that resets when its last client leaves (Xvfb as xvfb-run starts
// it) refuses connections while it resets, so that those fail at times. Held until SDL has its
// own, a connection of ours keeps the server from resetting.
int StartVideo() {
    Display* held = XOpenDisplay(nullptr);
    const int started = SDL_Init(SDL_INIT_VIDEO);
    if (held) XCloseDisplay(held);
    return started;
}

}  // namespace platform
