// InputCode.h -- the input codes through which the game names keys and mouse buttons.
#pragma once

typedef unsigned InputCode;

enum : InputCode {
    KeyLeftAlt = 0,
    MouseLeft = 1,
    MouseRight = 2,
    MouseMiddle = 3,
    KeySpace = 4,
    KeyA = 5,
    KeyD = 6,
    KeyW = 7,
    KeyS = 8,
    KeyQ = 9,
    KeyE = 10,
    MouseLeft2 = 11,
    MouseRight2 = 12,
    KeyF = 13,
    KeyG = 14,
    KeyC = 15,
    KeyS2 = 16,
    Key1 = 17,
    Key2 = 18,
    Key3 = 19,
    KeyEquals = 20,
    KeyMinus = 21,
    Key0 = 22,
    Key9 = 23,
    KeyR = 24,
    KeyP = 25,
    KeyO = 26,
    KeyL = 27,
    KeyI = 28,
};

constexpr InputCode kLastInputCode = KeyI;

// The SDL key symbol or mouse button number of a code 0..28.
int ToSDLCode(InputCode code);
