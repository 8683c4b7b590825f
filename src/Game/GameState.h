// GameState.h -- the game state, the two board settings and the six game sounds.
#pragma once

#include <AL/al.h>

enum GameState : int {
    Title = 0,
    Rules = 1,
    Controls = 2,
    Playing = 3,
    GameOver = 4,
    Won = 5,
};

enum Sound : int {
    CubeSelect = 0,
    BadSelect = 1,
    CubeSwap = 2,
    PathClear = 3,
    Death = 4,
    Win = 5,
    SoundCount = 6,
};

extern GameState gGameState;
extern unsigned gDimension;
extern unsigned gNumColors;
extern ALuint gSoundSources[SoundCount];

// The file of each sound, in Sound order.
extern const char* const SoundFiles[SoundCount];

void LoadSounds();
void PlaySound(Sound sound);
