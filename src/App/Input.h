// Input.h -- the abstract keyboard and mouse interface, and gInput.
#pragma once

#include "InputCode.h"

// Abstract keyboard and mouse interface reached through the global gInput, with key and button
// queries by InputCode and mouse position, delta and wheel readings. SDLApp::ResetDevice calls
// BeforeDeviceReset before the device Reset and AfterDeviceReset after it, whenever gInput is set.
class Input {
public:
    virtual ~Input() {}
    virtual void PollInput() = 0;
    virtual void BeforeDeviceReset() = 0;
    virtual void AfterDeviceReset() = 0;
    virtual bool IsKeyDown(InputCode code) = 0;
    virtual bool IsKeyPressed(InputCode code) = 0;
    virtual bool IsButtonDown(InputCode code) = 0;
    virtual bool IsButtonPressed(InputCode code) = 0;
    virtual bool IsButtonReleased(InputCode code) = 0;
    virtual float GetMouseX() = 0;
    virtual float GetMouseY() = 0;
    virtual float GetMouseDeltaX() = 0;
    virtual float GetMouseDeltaY() = 0;
    virtual float GetMouseWheel() = 0;
};

extern Input* gInput;
