// SDLInput.h -- Input over SDL 1.2's key and mouse state, sampled once per poll; the mouse in back-buffer pixels.
#pragma once

#include <cstdint>

#include "Input.h"

// Each poll samples SDL once; IsKeyPressed, IsButtonPressed and IsButtonReleased compare this
// poll's state with the poll before it.
class SDLInput : public Input {
public:
    SDLInput();
    ~SDLInput() override;

    void PollInput() override;
    void BeforeDeviceReset() override;
    void AfterDeviceReset() override;
    bool IsKeyDown(InputCode code) override;
    bool IsKeyPressed(InputCode code) override;
    bool IsButtonDown(InputCode code) override;
    bool IsButtonPressed(InputCode code) override;
    bool IsButtonReleased(InputCode code) override;
    float GetMouseX() override;
    float GetMouseY() override;
    float GetMouseDeltaX() override;
    float GetMouseDeltaY() override;
    float GetMouseWheel() override;

private:
    static void ClientSize(int* width, int* height);
    std::uint8_t ReadMouse();

    // The length of SDL's key array at construction; keys and prevKeys each hold that many bytes,
    // and any code at or past it reads as up.
    std::int32_t numKeys;
    std::uint8_t* keys;
    std::uint8_t* prevKeys;
    // Back-buffer pixels, not window pixels.
    float mouseX;
    float mouseY;
    float prevMouseX;
    float prevMouseY;
    // SDL's mask with its held wheel bits cleared; a wheel bit is set only for a poll that drained
    // a wheel event.
    std::uint8_t buttons;
    std::uint8_t prevButtons;
};
