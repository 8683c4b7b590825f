// Main.cpp -- the process entry: the program's life is WinMain's.
#include "Game/Scene.h"
#include "Graphics/ModelReader.h"
#include "Paths.h"
#include "Win32.h"

int main() {
    // The scene's ground model is read while the window, the device and the sound start; the
    // scene takes the result if the file is unchanged by then.
    ReadModelAhead(NativePath(kGroundModelPath));
    return WinMain(nullptr, nullptr, nullptr, 0);
}
