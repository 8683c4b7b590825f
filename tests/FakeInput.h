// FakeInput.h -- an Input whose mouse and buttons a test sets by hand, for code that reads only
// the Input interface (the camera and the World).
#pragma once

#include "App/Input.h"

class FakeInput : public Input {
public:
    void PollInput() override {}
    void BeforeDeviceReset() override {}
    void AfterDeviceReset() override {}
    bool IsKeyDown(InputCode) override { return false; }
    bool IsKeyPressed(InputCode) override { return false; }
    bool IsButtonDown(InputCode code) override { return code == MouseRight && rightDown; }
    bool IsButtonPressed(InputCode code) override { return code == MouseLeft2 && leftPressed; }
    bool IsButtonReleased(InputCode) override { return false; }
    float GetMouseX() override { return mouseX; }
    float GetMouseY() override { return mouseY; }
    float GetMouseDeltaX() override { return deltaX; }
    float GetMouseDeltaY() override { return deltaY; }
    float GetMouseWheel() override { return wheel; }

    float mouseX = 640.0f, mouseY = 400.0f;
    float deltaX = 0.0f, deltaY = 0.0f;
    float wheel = 0.0f;
    bool rightDown = false;
    bool leftPressed = false;
};
