// XTestInput.h -- a player's input for in-process runs of the game: keys, buttons and pointer
// motion made by the X server's XTest extension, so they reach the game's window and SDL's event
// queue as a real player's do. The X libraries are loaded at run time.
#pragma once

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

class XTestInput {
public:
    XTestInput() = default;
    XTestInput(const XTestInput&) = delete;
    XTestInput& operator=(const XTestInput&) = delete;
    ~XTestInput() {
        ReleaseAll();
        ReapShower();
        if (display_) closeDisplay_(display_);
        if (xtst_) dlclose(xtst_);
        if (x11_) dlclose(x11_);
    }

    // Connects to the X display of SDL's window; false without X, XTest or a window.
    bool Open() {
        x11_ = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        xtst_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
        if (!x11_ || !xtst_) return false;
        bool found = Load(x11_, "XOpenDisplay", &openDisplay_) && Load(x11_, "XCloseDisplay", &closeDisplay_) &&
                     Load(x11_, "XSync", &sync_) && Load(x11_, "XKeysymToKeycode", &keysymToKeycode_) &&
                     Load(x11_, "XTranslateCoordinates", &translate_) && Load(x11_, "XDefaultRootWindow", &root_) &&
                     Load(xtst_, "XTestFakeKeyEvent", &fakeKey_) && Load(xtst_, "XTestFakeButtonEvent", &fakeButton_) &&
                     Load(xtst_, "XTestFakeMotionEvent", &fakeMotion_) && Load(x11_, "XMapWindow", &map_) &&
                     Load(x11_, "XUnmapWindow", &unmap_);
        if (!found) return false;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWMInfo(&info) != 1) return false;
        window_ = info.info.x11.window;
        topLevel_ = info.info.x11.wmwindow;
        display_ = openDisplay_(nullptr);
        if (!display_) return false;
        Window child;
        return translate_(display_, window_, root_(display_), 0, 0, &originX_, &originY_, &child) != 0;
    }

    // The pointer to a point of the window, in window pixels.
    void MoveTo(int x, int y) {
        fakeMotion_(display_, -1, originX_ + x, originY_ + y, 0);
        sync_(display_, False);
    }
    void Key(KeySym key, bool down) {
        const unsigned code = keysymToKeycode_(display_, key);
        if (code == 0) return;
        fakeKey_(display_, code, down, 0);
        sync_(display_, False);
        Hold(&keys_, code, down);
    }
    // Buttons 1 to 3; 4 and 5 are the wheel's notches up and down.
    void Button(unsigned button, bool down) {
        fakeButton_(display_, button, down, 0);
        sync_(display_, False);
        Hold(&buttons_, button, down);
    }
    void WheelNotch(bool up) {
        Button(up ? 4 : 5, true);
        Button(up ? 4 : 5, false);
    }
    // Hides the game's top-level window, as a minimise does, and has a second process show it
    // again after the given time: the game's own thread stays in its wait for the window.
    bool HideWindowFor(unsigned milliseconds) {
        ReapShower();
        unmap_(display_, topLevel_);
        sync_(display_, False);
        shower_ = fork();
        if (shower_ == 0) {
            usleep(milliseconds * 1000);
            if (Display* display = openDisplay_(nullptr)) {
                map_(display, topLevel_);
                sync_(display, False);
            }
            _exit(0);
        }
        return shower_ > 0;
    }
    void ReleaseAll() {
        if (!display_) return;
        for (unsigned code : keys_) fakeKey_(display_, code, False, 0);
        for (unsigned button : buttons_) fakeButton_(display_, button, False, 0);
        keys_.clear();
        buttons_.clear();
        sync_(display_, False);
    }

private:
    template <typename F>
    static bool Load(void* library, const char* name, F* function) {
        *function = reinterpret_cast<F>(dlsym(library, name));
        return *function != nullptr;
    }
    static void Hold(std::vector<unsigned>* held, unsigned what, bool down) {
        for (auto it = held->begin(); it != held->end(); ++it) {
            if (*it == what) {
                held->erase(it);
                break;
            }
        }
        if (down) held->push_back(what);
    }

    void ReapShower() {
        if (shower_ > 0) waitpid(shower_, nullptr, 0);
        shower_ = 0;
    }

    void* x11_ = nullptr;
    void* xtst_ = nullptr;
    Display* display_ = nullptr;
    Window window_ = 0;
    Window topLevel_ = 0;
    pid_t shower_ = 0;
    int originX_ = 0;
    int originY_ = 0;
    std::vector<unsigned> keys_;
    std::vector<unsigned> buttons_;

    Display* (*openDisplay_)(const char*) = nullptr;
    int (*closeDisplay_)(Display*) = nullptr;
    int (*sync_)(Display*, Bool) = nullptr;
    KeyCode (*keysymToKeycode_)(Display*, KeySym) = nullptr;
    Bool (*translate_)(Display*, Window, Window, int, int, int*, int*, Window*) = nullptr;
    Window (*root_)(Display*) = nullptr;
    int (*fakeKey_)(Display*, unsigned, Bool, unsigned long) = nullptr;
    int (*fakeButton_)(Display*, unsigned, Bool, unsigned long) = nullptr;
    int (*fakeMotion_)(Display*, int, int, int, unsigned long) = nullptr;
    int (*map_)(Display*, Window) = nullptr;
    int (*unmap_)(Display*, Window) = nullptr;
};
