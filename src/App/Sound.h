// Sound.h -- audio start-up and the diagnostic line.
#pragma once

#include "Win32.h"

// Starts OpenAL through ALUT and makes the looping test source.
void InitSound();

// printf-style wide text to the debugger output, through a 4096-character buffer.
void DebugPrint(const wchar_t* format, ...);
