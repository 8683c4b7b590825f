// DeviceWindow.h -- the device window as the X server has it: shown or not, and its client area.
#pragma once

namespace platform {

// SDL 1.2 learns that its window was minimised, restored or resized only while its events
// are pumped, and keeps the window GL draws into at the size of the last video mode. The
// device follows the window on an X connection of its own instead: the server's notices
// queue there, and reading them takes no event from SDL's queue and never waits.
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

    bool Shown() const { return shown; }
    int Width() const { return width; }
    int Height() const { return height; }

private:
    void* display = nullptr;       // the connection of our own
    unsigned long frame = 0;       // the top-level window the window manager handles
    unsigned long drawable = 0;    // the window inside it that GL draws into
    bool shown = true;
    int width = 0;
    int height = 0;
    int drawableWidth = 0;
    int drawableHeight = 0;
};

}  // namespace platform
