// PreparedInput.h -- an Input whose keys, buttons and mouse a program sets by hand, for runs of
// the game without SDL events (benchmarks, fuzzing). Like SDLInput it keeps the state
// by physical key and button, so codes that name the same button (MouseLeft, MouseLeft2) agree.
#pragma once

#include <cstring>

#include "App/Input.h"

class PreparedInput : public Input {
public:
    PreparedInput() {
        std::memset(next_, 0, sizeof next_);
        std::memset(now_, 0, sizeof now_);
        std::memset(before_, 0, sizeof before_);
    }

    // What the next poll reports, until changed.
    void SetDown(InputCode code, bool down) {
        const int slot = Slot(code);
        if (slot >= 0) next_[slot] = down;
    }
    void MoveTo(float x, float y) {
        nextX_ = x;
        nextY_ = y;
    }
    // The wheel value of the next poll only (SDL gives +50 or -50 a notch).
    void Wheel(float value) { nextWheel_ = value; }
    void ReleaseAll() { std::memset(next_, 0, sizeof next_); }

    void PollInput() override {
        std::memcpy(before_, now_, sizeof now_);
        std::memcpy(now_, next_, sizeof now_);
        deltaX_ = nextX_ - x_;
        deltaY_ = nextY_ - y_;
        x_ = nextX_;
        y_ = nextY_;
        wheel_ = nextWheel_;
        nextWheel_ = 0.0f;
    }
    void BeforeDeviceReset() override {}
    void AfterDeviceReset() override {}
    bool IsKeyDown(InputCode code) override { return Now(code); }
    bool IsKeyPressed(InputCode code) override { return Now(code) && !Before(code); }
    bool IsButtonDown(InputCode code) override { return Now(code); }
    bool IsButtonPressed(InputCode code) override { return Now(code) && !Before(code); }
    bool IsButtonReleased(InputCode code) override { return !Now(code) && Before(code); }
    float GetMouseX() override { return x_; }
    float GetMouseY() override { return y_; }
    float GetMouseDeltaX() override { return deltaX_; }
    float GetMouseDeltaY() override { return deltaY_; }
    float GetMouseWheel() override { return wheel_; }

private:
    static constexpr int kSlots = 600;  // SDL key symbols below 512, then the mouse buttons

    static bool IsButtonCode(InputCode code) {
        return code == MouseLeft || code == MouseRight || code == MouseMiddle || code == MouseLeft2 ||
               code == MouseRight2;
    }
    static int Slot(InputCode code) {
        if (code > kLastInputCode) return -1;
        const int sdl = ToSDLCode(code);
        const int slot = IsButtonCode(code) ? 512 + sdl : sdl;
        return slot >= 0 && slot < kSlots ? slot : -1;
    }
    bool Now(InputCode code) const {
        const int slot = Slot(code);
        return slot >= 0 && now_[slot];
    }
    bool Before(InputCode code) const {
        const int slot = Slot(code);
        return slot >= 0 && before_[slot];
    }

    bool next_[kSlots];
    bool now_[kSlots];
    bool before_[kSlots];
    float nextX_ = 640.0f, nextY_ = 400.0f, nextWheel_ = 0.0f;
    float x_ = 640.0f, y_ = 400.0f, deltaX_ = 0.0f, deltaY_ = 0.0f, wheel_ = 0.0f;
};
