// Win32Window.cpp -- the window handle of the SDL window and its style.
#include <SDL/SDL.h>

#include "Win32.h"

struct WindowRecord {
    LONG style;
};

namespace {
WindowRecord gSdlWindow = {static_cast<LONG>(WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX |
                                             WS_MAXIMIZEBOX)};
}

HWND GetActiveWindow() { return SDL_GetVideoSurface() ? &gSdlWindow : nullptr; }

LONG SetWindowLongW(HWND window, int index, LONG value) {
    if (!window || index != GWL_STYLE) return 0;
    const LONG previous = window->style;
    window->style = value;
    return previous;
}

LONG GetWindowLongW(HWND window, int index) {
    if (!window || index != GWL_STYLE) return 0;
    return window->style;
}

// The frame of an SDL window is the window manager's: the style is kept for the program
// to read back, and the window neither moves nor changes size.
BOOL SetWindowPos(HWND window, HWND, int, int, int, int, UINT) { return window ? TRUE : FALSE; }
