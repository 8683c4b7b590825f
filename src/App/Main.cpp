// Main.cpp -- the process entry: the program's life is WinMain's.
#include "Win32.h"

int main() { return WinMain(nullptr, nullptr, nullptr, 0); }
