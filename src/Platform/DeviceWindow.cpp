// DeviceWindow.cpp -- the device window followed on an X connection of our own.
#include "DeviceWindow.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>
#include <epoxy/glx.h>

namespace platform {

namespace {

Display* AsDisplay(void* display) { return static_cast<Display*>(display); }

// The open watch, and the X error handler that was in place before it.
DeviceWindow* gFollowed = nullptr;
XErrorHandler gPreviousHandler = nullptr;
// GLX's BadDrawable, which a swap into a vanished window fails with, from GLX's first error
// code; 0 while that is unknown.
constexpr int kGlxBadDrawable = 2;
int gGlxBadDrawable = 0;

}  // namespace

DeviceWindow::~DeviceWindow() { Close(); }

const DeviceWindow* DeviceWindow::Followed() { return gFollowed; }

bool DeviceWindow::TakeAsNotice(const void* errorDisplay, int code, unsigned long resource) {
    DeviceWindow* watch = gFollowed;
    if (!watch) return false;
    const bool ours = resource != 0 && (resource == watch->frame || resource == watch->drawable);
    if (ours && (code == BadWindow || code == BadDrawable || (gGlxBadDrawable && code == gGlxBadDrawable)))
        watch->gone = true;
    // Once the window is gone, what SDL and GL still ask of it fails until they shut down.
    return errorDisplay == watch->display || watch->gone;
}

bool DeviceWindow::Open() {
    Close();
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetVideoSurface() || SDL_GetWMInfo(&info) != 1 || info.subsystem != SDL_SYSWM_X11) return false;
    Display* own = XOpenDisplay(DisplayString(info.info.x11.display));
    if (!own) return false;
    // Xlib's handler, for every connection of the process, ends it on any error.
    gFollowed = this;
    XErrorHandler previous = XSetErrorHandler([](Display* errorDisplay, XErrorEvent* error) {
        if (TakeAsNotice(errorDisplay, error->error_code, error->resourceid)) return 0;
        return gPreviousHandler ? gPreviousHandler(errorDisplay, error) : 0;
    });
    if (!gPreviousHandler) gPreviousHandler = previous;
    int glxErrorBase = 0, glxEventBase = 0;
    gGlxBadDrawable = glXQueryExtension(own, &glxErrorBase, &glxEventBase) ? glxErrorBase + kGlxBadDrawable : 0;
    display = own;
    frame = info.info.x11.wmwindow;
    drawable = info.info.x11.window;
    // Notices first, then the state: whatever changes after the query is reported.
    XSelectInput(own, frame, StructureNotifyMask);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(own, frame, &attributes)) {
        Close();
        return false;
    }
    shown = attributes.map_state != IsUnmapped;
    width = attributes.width;
    height = attributes.height;
    if (!XGetWindowAttributes(own, drawable, &attributes)) {
        Close();
        return false;
    }
    drawableWidth = attributes.width;
    drawableHeight = attributes.height;
    return true;
}

void DeviceWindow::Close() {
    if (display) XCloseDisplay(AsDisplay(display));
    if (gFollowed == this) {
        gFollowed = nullptr;
        XSetErrorHandler(gPreviousHandler);
        gPreviousHandler = nullptr;
    }
    display = nullptr;
    frame = drawable = 0;
    shown = true;
    gone = quitSent = false;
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
            case DestroyNotify: gone = true; break;
            case ConfigureNotify:
                width = event.xconfigure.width;
                height = event.xconfigure.height;
                break;
            default: break;
        }
    }
    if (gone) {
        if (!quitSent) {
            SDL_Event quit = {};
            quit.type = SDL_QUIT;
            quitSent = SDL_PushEvent(&quit) == 0;
        }
        return;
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
