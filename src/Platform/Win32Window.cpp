// Win32Window.cpp -- the window handle of the SDL window, its style, its client area and the cursor over it.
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

// The cursor as the pointer events of the followed window last placed it; unknown without one.
BOOL GetCursorPos(POINT* point) {
    const platform::DeviceWindow* watch = platform::DeviceWindow::Followed();
    int x = 0, y = 0;
    if (!point || !watch || !watch->Pointer(&x, &y)) return FALSE;
    *point = POINT{x, y};
    return TRUE;
}

// The client area is the whole of the window GL draws into.
BOOL ScreenToClient(HWND window, POINT* point) {
    const platform::DeviceWindow* watch = platform::DeviceWindow::Followed();
    int x = 0, y = 0;
    if (!point || !window || window != GetActiveWindow() || !watch || !watch->DrawableOrigin(&x, &y)) return FALSE;
    point->x -= x;
    point->y -= y;
    return TRUE;
}
