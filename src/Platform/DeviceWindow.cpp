// DeviceWindow.cpp -- the device window followed on an X connection of our own.
#include "DeviceWindow.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>

namespace platform {

namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

}  // namespace

DeviceWindow::~DeviceWindow() { Close(); }

bool DeviceWindow::Open() {
    Close();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetVideoSurface() || SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11) return false;
    Display* own = XOpenDisplay(DisplayString(info.info.x11.display));
    if (!own) return false;
    frame = info.info.x11.wmwindow;
    drawable = info.info.x11.window;
    // Notices first, then the state: whatever changes after the query is reported.
    XSelectInput(own, frame, StructureNotifyMask);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(own, frame, &attributes)) {
        XCloseDisplay(own);
        return false;
    }
    shown = attributes.map_state != IsUnmapped;
    width = attributes.width;
    height = attributes.height;
    if (!XGetWindowAttributes(own, drawable, &attributes)) {
        XCloseDisplay(own);
        return false;
    }
    drawableWidth = attributes.width;
    drawableHeight = attributes.height;
    display = own;
    return true;
}

void DeviceWindow::Close() {
    if (display) XCloseDisplay(AsDisplay(display));
    display = nullptr;
    frame = drawable = 0;
    shown = true;
}

void DeviceWindow::Update() {
    // Once SDL has closed the video mode its windows are gone.
    if (!display || !SDL_GetVideoSurface()) return;
    Display* own = AsDisplay(display);
    while (XPending(own) > 0) {
        XEvent event;
        XNextEvent(own, &event);
        if (event.xany.window != frame) continue;
        switch (event.type) {
            case MapNotify: shown = true; break;
            case UnmapNotify: shown = false; break;
            case ConfigureNotify:
                width = event.xconfigure.width;
                height = event.xconfigure.height;
                break;
            default: break;
        }
    }
    if (width > 0 && height > 0 && (width != drawableWidth || height != drawableHeight)) {
        XResizeWindow(own, drawable, unsigned(width), unsigned(height));
        // Done before GL asks the server for the drawable's size.
        XSync(own, False);
        drawableWidth = width;
        drawableHeight = height;
    }
}

}  // namespace platform
