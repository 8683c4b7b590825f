// SDLInput.cpp -- keyboard and mouse state sampled from SDL 1.2 once per poll.
#include "SDLInput.h"

#include <SDL/SDL.h>

#include <algorithm>
#include <cstring>

#include "App.h"
#include "Win32.h"

namespace {

constexpr int kEscapeKey = 27;
constexpr std::uint8_t kWheelUpBit = 8;     // SDL's mask value of button 4
constexpr std::uint8_t kWheelDownBit = 16;  // SDL's mask value of button 5

}  // namespace

// Without a window to ask, the client area is taken to be the back buffer's size.
void SDLInput::ClientSize(int* width, int* height) {
    RECT client;
    const bool known = GetClientRect(GetActiveWindow(), &client) && client.right > client.left &&
                       client.bottom > client.top;
    *width = known ? static_cast<int>(client.right - client.left) : kBackBufferWidth;
    *height = known ? static_cast<int>(client.bottom - client.top) : kBackBufferHeight;
}

// The pointer in back-buffer pixels: the client area maps over the back buffer per axis, as
// Present stretches the one over the other, so the picture under the pointer is the back
// buffer's at the position reported. SDL keeps its position within the window's size of
// some earlier resize, so the window's own cursor is used whenever it is known; SDL's only
// without one. A position the window no longer holds is taken to the nearest pixel of the
// client area, so that it never leaves the back buffer and its deltas carry whatever
// follows them to the same place. Returns SDL's button mask.
std::uint8_t SDLInput::ReadMouse() {
    int width = 0;
    int height = 0;
    ClientSize(&width, &height);
    int x = 0;
    int y = 0;
    const std::uint8_t mask = SDL_GetMouseState(&x, &y);
    POINT cursor;
    if (GetCursorPos(&cursor) && ScreenToClient(GetActiveWindow(), &cursor)) {
        x = static_cast<int>(cursor.x);
        y = static_cast<int>(cursor.y);
    }
    x = std::min(std::max(x, 0), width - 1);
    y = std::min(std::max(y, 0), height - 1);
    mouseX = static_cast<float>(x) * kBackBufferWidth / static_cast<float>(width);
    mouseY = static_cast<float>(y) * kBackBufferHeight / static_cast<float>(height);
    return mask;
}

SDLInput::SDLInput()
    : numKeys(0), keys(nullptr), prevKeys(nullptr), mouseX(0.0f), mouseY(0.0f), prevMouseX(0.0f), prevMouseY(0.0f),
      buttons(0), prevButtons(0) {
    int width = 0;
    int height = 0;
    ClientSize(&width, &height);
    SDL_WarpMouse(static_cast<Uint16>(width / 2), static_cast<Uint16>(height / 2));
    // Under X11 SDL's mouse state follows the warp only once its motion event is pumped.
    SDL_PumpEvents();
    int count = 0;
    SDL_GetKeyState(&count);
    numKeys = count;
    keys = new std::uint8_t[numKeys]();
    prevKeys = new std::uint8_t[numKeys]();
    ReadMouse();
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
    // SDL keeps the wheel buttons down between X's press and release: only the wheel events
    // drained below count as a step.
    buttons = static_cast<std::uint8_t>(ReadMouse() & ~(kWheelUpBit | kWheelDownBit));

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

float SDLInput::GetMouseX() { return mouseX; }

float SDLInput::GetMouseY() { return mouseY; }

// The change of the position between the last two polls, in back-buffer pixels: a drag over
// a share of the picture moves as far at any window size, and a resize that moves the picture
// under a still pointer moves whatever follows the deltas along with it.
float SDLInput::GetMouseDeltaX() { return mouseX - prevMouseX; }

float SDLInput::GetMouseDeltaY() { return mouseY - prevMouseY; }

float SDLInput::GetMouseWheel() {
    if (buttons & kWheelUpBit) return 50.0f;
    if (buttons & kWheelDownBit) return -50.0f;
    return 0.0f;
}
