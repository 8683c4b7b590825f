// DeviceWindow.cpp -- the device window followed on an X connection of our own.
#include "DeviceWindow.h"

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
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

// The pointer events read on SDL's connection, and the conversions they had before the watch's.
constexpr int kPointerEvents[] = {MotionNotify, EnterNotify, LeaveNotify};
typedef Bool (*WireToEvent)(Display*, XEvent*, xEvent*);
WireToEvent gPreviousConversion[LASTEvent] = {};

Bool ConvertPointerEvent(Display* from, XEvent* event, xEvent* wire) {
    const int type = wire->u.u.type & 0x7f;
    const WireToEvent previous = type < LASTEvent ? gPreviousConversion[type] : nullptr;
    if (!previous || !previous(from, event, wire)) return False;
    DeviceWindow::Pointed(event);
    return True;
}

}  // namespace

DeviceWindow::~DeviceWindow() { Close(); }

const DeviceWindow* DeviceWindow::Followed() { return gFollowed; }

void DeviceWindow::Pointed(const void* pointerEvent) {
    const XEvent* event = static_cast<const XEvent*>(pointerEvent);
    DeviceWindow* watch = gFollowed;
    if (!watch || event->xany.display != watch->hooked) return;
    if (event->type == MotionNotify)
        watch->TakePointer(event->xmotion.window, event->xmotion.x_root, event->xmotion.y_root);
    else
        watch->TakePointer(event->xcrossing.window, event->xcrossing.x_root, event->xcrossing.y_root);
}

void DeviceWindow::TakePointer(unsigned long window, int screenX, int screenY) {
    if (window != drawable) return;
    pointerKnown = true;
    pointerScreenX = screenX;
    pointerScreenY = screenY;
}

bool DeviceWindow::Pointer(int* screenX, int* screenY) const {
    if (!pointerKnown) return false;
    *screenX = pointerScreenX;
    *screenY = pointerScreenY;
    return true;
}

bool DeviceWindow::DrawableOrigin(int* screenX, int* screenY) const {
    if (!originKnown) return false;
    *screenX = originX;
    *screenY = originY;
    return true;
}

void DeviceWindow::ReadOrigin() {
    Display* own = AsDisplay(display);
    Window child = 0;
    originKnown = XTranslateCoordinates(own, drawable, DefaultRootWindow(own), 0, 0, &originX, &originY, &child) != 0;
}

// SDL's connection is closed with its video mode; there is nothing left to restore then.
void DeviceWindow::Unhook() {
    if (!hooked) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_WasInit(SDL_INIT_VIDEO) && SDL_GetWMInfo(&info) == 1 && info.info.x11.display == hooked) {
        for (const int type : kPointerEvents) XESetWireToEvent(info.info.x11.display, type, gPreviousConversion[type]);
    }
    hooked = nullptr;
}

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
    if (gFollowed) gFollowed->Unhook();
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
    // Notices first, then the state: whatever changes after the query is reported. The
    // drawable's own notices say only that it is gone, however the frame stands.
    XSelectInput(own, frame, StructureNotifyMask);
    XSelectInput(own, drawable, StructureNotifyMask);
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
    ReadOrigin();
    // The hook first, then the query: whatever moves the pointer after the query is seen.
    hooked = info.info.x11.display;
    for (const int type : kPointerEvents) gPreviousConversion[type] = XESetWireToEvent(info.info.x11.display, type, ConvertPointerEvent);
    Window root = 0, child = 0;
    int screenX = 0, screenY = 0, x = 0, y = 0;
    unsigned int buttons = 0;
    if (XQueryPointer(own, drawable, &root, &child, &screenX, &screenY, &x, &y, &buttons))
        TakePointer(drawable, screenX, screenY);
    return true;
}

void DeviceWindow::Close() {
    Unhook();
    if (display) XCloseDisplay(AsDisplay(display));
    if (gFollowed == this) {
        gFollowed = nullptr;
        XSetErrorHandler(gPreviousHandler);
        gPreviousHandler = nullptr;
    }
    display = nullptr;
    frame = drawable = 0;
    shown = true;
    gone = quitSent = pointerKnown = originKnown = false;
}

void DeviceWindow::Update() {
    // Once SDL has closed the video mode its windows are gone.
    if (!display || !SDL_GetVideoSurface()) return;
    Display* own = AsDisplay(display);
    bool moved = false;
    while (XPending(own) > 0) {
        XEvent event;
        XNextEvent(own, &event);
        if (event.type == DestroyNotify && event.xdestroywindow.window == drawable) gone = true;
        if (event.xany.window != frame) continue;
        switch (event.type) {
            case MapNotify: shown = moved = true; break;
            case UnmapNotify: shown = false; break;
            case DestroyNotify: gone = true; break;
            case ReparentNotify: moved = true; break;
            case ConfigureNotify:
                width = event.xconfigure.width;
                height = event.xconfigure.height;
                moved = true;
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
    if (moved) ReadOrigin();
    if (width > 0 && height > 0 && (width != drawableWidth || height != drawableHeight)) {
        XResizeWindow(own, drawable, unsigned(width), unsigned(height));
        // Done before GL asks the server for the drawable's size.
        XSync(own, False);
        drawableWidth = width;
        drawableHeight = height;
    }
}

}  // namespace platform
