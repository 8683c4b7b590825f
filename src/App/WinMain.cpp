// WinMain.cpp -- start-up, the main loop and shutdown.
#include "Win32.h"

int WinMain(HINSTANCE, HINSTANCE, LPSTR, int) { return 0; }
