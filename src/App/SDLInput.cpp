// SDLInput.cpp -- keyboard and mouse state sampled from SDL 1.2 once per poll.
#include "SDLInput.h"

#include <SDL/SDL.h>

#include <cstring>

#include "Win32.h"

namespace {

constexpr int kEscapeKey = 27;
constexpr std::uint8_t kWheelUpBit = 8;     // SDL's mask value of button 4
constexpr std::uint8_t kWheelDownBit = 16;  // SDL's mask value of button 5

}  // namespace

SDLInput::SDLInput()
    : numKeys(0), keys(nullptr), prevKeys(nullptr), mouseX(0), mouseY(0), prevMouseX(0), prevMouseY(0), buttons(0),
      prevButtons(0) {
    SDL_WarpMouse(640, 400);
    // Under X11 SDL's mouse state follows the warp only once its motion event is pumped.
    SDL_PumpEvents();
    int count = 0;
    SDL_GetKeyState(&count);
    numKeys = count;
    keys = new std::uint8_t[numKeys]();
    prevKeys = new std::uint8_t[numKeys]();
    int x = 0;
    int y = 0;
    SDL_GetMouseState(&x, &y);
    mouseX = x;
    mouseY = y;
    prevMouseX = mouseX;
    prevMouseY = mouseY;
}

// SDL was started by the App; it is shut down here, before the App goes.
SDLInput::~SDLInput() {
    delete[] keys;
    delete[] prevKeys;
    SDL_Quit();
}

void SDLInput::PollInput() {
    std::memcpy(prevKeys, keys, static_cast<std::size_t>(numKeys));
    std::memcpy(keys, SDL_GetKeyState(nullptr), static_cast<std::size_t>(numKeys));

    prevMouseX = mouseX;
    prevMouseY = mouseY;
    prevButtons = buttons;
    int x = 0;
    int y = 0;
    // SDL keeps the wheel buttons down between X's press and release: only the wheel events
    // drained below count as a step.
    buttons = static_cast<std::uint8_t>(SDL_GetMouseState(&x, &y) & ~(kWheelUpBit | kWheelDownBit));
    mouseX = x;
    mouseY = y;

    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT) {
            // The rest of the queue waits for the next poll.
            PostQuitMessage(0);
            return;
        }
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            if (event.button.button == SDL_BUTTON_WHEELUP) {
                buttons |= kWheelUpBit;
            } else if (event.button.button == SDL_BUTTON_WHEELDOWN) {
                buttons |= kWheelDownBit;
            }
        }
    }
    SDL_PumpEvents();

    if (numKeys > kEscapeKey && keys[kEscapeKey] == 1) PostQuitMessage(0);
}

void SDLInput::BeforeDeviceReset() {}

void SDLInput::AfterDeviceReset() {}

namespace {

// A code above 28 stands for key symbol 0.
int KeyIndex(InputCode code) { return code <= kLastInputCode ? ToSDLCode(code) : 0; }

// The mask bit of a button code; 0 for a code above 28 or one that names a key.
std::uint8_t ButtonBit(InputCode code) {
    if (code > kLastInputCode) return 0;
    const int button = ToSDLCode(code);
    if (button < 1 || button > 8) return 0;
    return static_cast<std::uint8_t>(1u << (button - 1));
}

}  // namespace

bool SDLInput::IsKeyDown(InputCode code) {
    const int k = KeyIndex(code);
    return k < numKeys && keys[k] != 0;
}

bool SDLInput::IsKeyPressed(InputCode code) {
    const int k = KeyIndex(code);
    return k < numKeys && keys[k] != 0 && prevKeys[k] == 0;
}

bool SDLInput::IsButtonDown(InputCode code) { return (buttons & ButtonBit(code)) != 0; }

bool SDLInput::IsButtonPressed(InputCode code) {
    const std::uint8_t bit = ButtonBit(code);
    return (buttons & bit) != 0 && (prevButtons & bit) == 0;
}

bool SDLInput::IsButtonReleased(InputCode code) {
    const std::uint8_t bit = ButtonBit(code);
    return (buttons & bit) == 0 && (prevButtons & bit) != 0;
}

float SDLInput::GetMouseX() { return static_cast<float>(mouseX); }

float SDLInput::GetMouseY() { return static_cast<float>(mouseY); }

float SDLInput::GetMouseDeltaX() { return static_cast<float>(mouseX - prevMouseX); }

float SDLInput::GetMouseDeltaY() { return static_cast<float>(mouseY - prevMouseY); }

float SDLInput::GetMouseWheel() {
    if (buttons & kWheelUpBit) return 50.0f;
    if (buttons & kWheelDownBit) return -50.0f;
    return 0.0f;
}
