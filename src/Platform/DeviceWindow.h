// DeviceWindow.h -- the device window as the X server has it: shown or not, gone or not, its client area and the pointer over it.
#pragma once

namespace platform {

// SDL 1.2 learns that its window was minimised, restored or resized only while its events
// are pumped, and keeps the window GL draws into at the size of the last video mode. The
// device follows the window on an X connection of its own instead: the server's notices
// queue there, and reading them takes no event from SDL's queue and never waits.
//
// A window destroyed under the program (by a window manager or automation), the frame or
// the drawable alone, shown or hidden, cannot come back: it is reported as hidden for good,
// and SDL is sent a quit, as its close box does.
// While a window is followed, X errors on our own connection, and those naming the window
// once it is gone, are notices rather than the end of the process.
//
// SDL keeps its pointer within the window's size of the last resize it took for a change of
// its video mode, which a window made smaller and then as large again no longer fills. The
// watch reads the pointer events of SDL's connection as they arrive, before SDL clamps them,
// and holds the latest position: read once from the server when the watch opens, it never
// asks the server again. The drawable's place on the screen is asked of the server when the
// watch opens and after each notice that the window moved, so that a window moved under a
// still pointer puts another pixel under it.
class DeviceWindow {
public:
    DeviceWindow() = default;
    ~DeviceWindow();
    DeviceWindow(const DeviceWindow&) = delete;
    DeviceWindow& operator=(const DeviceWindow&) = delete;

    // Follows the window of SDL's current video mode; false, following nothing, without one.
    bool Open();
    void Close();

    // Takes in what the server has reported since the last call; then sizes the window GL
    // draws into to the client area, if it differs.
    void Update();

    bool Shown() const { return shown && !gone; }
    int Width() const { return width; }
    int Height() const { return height; }
    // The pointer on the screen, as the latest pointer event placed it, and the screen
    // position of the drawable's origin, as the server last had it; false while unknown.
    bool Pointer(int* screenX, int* screenY) const;
    bool DrawableOrigin(int* screenX, int* screenY) const;

    // The watch opened last and still open: the one of SDL's window; none before a device.
    static const DeviceWindow* Followed();
    // Takes in a pointer event as SDL's connection reads it, for the followed window.
    static void Pointed(const void* pointerEvent);

private:
    // Whether an X error is one of the notices above; a window named in one is gone.
    static bool TakeAsNotice(const void* errorDisplay, int code, unsigned long resource);
    // Keeps the position of a pointer event that SDL's connection reads for the drawable.
    void TakePointer(unsigned long window, int screenX, int screenY);
    void Unhook();
    // Asks the server where the drawable's origin stands on the screen.
    void ReadOrigin();

    void* display = nullptr;       // the connection of our own
    unsigned long frame = 0;       // the top-level window the window manager handles
    unsigned long drawable = 0;    // the window inside it that GL draws into
    void* hooked = nullptr;        // SDL's connection, whose pointer events are read
    bool shown = true;
    bool gone = false;
    bool quitSent = false;
    int width = 0;
    int height = 0;
    int drawableWidth = 0;
    int drawableHeight = 0;
    bool pointerKnown = false;
    int pointerScreenX = 0;
    int pointerScreenY = 0;
    bool originKnown = false;
    int originX = 0;  // on the screen
    int originY = 0;
};

}  // namespace platform
