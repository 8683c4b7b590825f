// App.cpp -- the program-wide application and device pointers.
#include "App.h"

App* gApp = nullptr;
IDirect3DDevice9* gDevice = nullptr;
