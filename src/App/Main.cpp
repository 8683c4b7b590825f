// Main.cpp -- the process entry: the program's life is WinMain's.
#include "Graphics/ModelReader.h"
#include "Win32.h"

int main() {
    // Forked now, while the process is small, the model reader costs little to start and each
    // read forks from it rather than from the whole game.
    StartModelReader();
    return WinMain(nullptr, nullptr, nullptr, 0);
}
