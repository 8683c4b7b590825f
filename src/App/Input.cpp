// Input.cpp -- the input codes' SDL keys and buttons, and gInput.
#include "Input.h"

Input* gInput = nullptr;

namespace {

// By code: an SDL key symbol (printable keys by their lower-case ASCII code) or an SDL
// mouse button number (1 left, 2 middle, 3 right).
const int kSDLCodes[kLastInputCode + 1] = {
    308,  // KeyLeftAlt
    1,    // MouseLeft
    3,    // MouseRight
    2,    // MouseMiddle
    32,   // KeySpace
    'a',  // KeyA
    'd',  // KeyD
    'w',  // KeyW
    's',  // KeyS
    'q',  // KeyQ
    'e',  // KeyE
    1,    // MouseLeft2
    3,    // MouseRight2
    'f',  // KeyF
    'g',  // KeyG
    'c',  // KeyC
    's',  // KeyS2
    '1',  // Key1
    '2',  // Key2
    '3',  // Key3
    '=',  // KeyEquals
    '-',  // KeyMinus
    '0',  // Key0
    '9',  // Key9
    'r',  // KeyR
    'p',  // KeyP
    'o',  // KeyO
    'l',  // KeyL
    'i',  // KeyI
};

}  // namespace

// The queries test the bound themselves; a code above 28 still reads as key symbol 0 here
// rather than past the table.
int ToSDLCode(InputCode code) { return code <= kLastInputCode ? kSDLCodes[code] : 0; }
