// Win32Window.cpp -- the window handle of the SDL window, its style and its client area.
#include <SDL/SDL.h>

#include "DeviceWindow.h"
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

// Without a device following the window, SDL's video mode is all that is known of its size.
BOOL GetClientRect(HWND window, RECT* rect) {
    const SDL_Surface* screen = SDL_GetVideoSurface();
    if (!rect || !window || window != GetActiveWindow() || !screen) return FALSE;
    const platform::DeviceWindow* watch = platform::DeviceWindow::Followed();
    const bool known = watch && watch->Width() > 0 && watch->Height() > 0;
    *rect = RECT{0, 0, known ? watch->Width() : screen->w, known ? watch->Height() : screen->h};
    return TRUE;
}
