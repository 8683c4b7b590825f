// GameState.cpp -- the game state, the board settings and the game sounds.
#include "GameState.h"

#include "App/Sound.h"

GameState gGameState = Title;
unsigned gDimension = 4;
unsigned gNumColors = 3;
ALuint gSoundSources[SoundCount] = {};

const char* const SoundFiles[SoundCount] = {
    "res\\CubeSelect.wav", "res\\BadSelect.wav", "res\\CubeSwap.wav",
    "res\\PathClear.wav",  "res\\Death.wav",     "res\\Win.wav",
};

// A file that cannot be read gives buffer 0: its source stays without a buffer and plays silence.
void LoadSounds() {
    for (int i = 0; i < SoundCount; ++i) {
        const ALuint buffer = LoadSoundFile(SoundFiles[i]);
        alGenSources(1, &gSoundSources[i]);
        alSourcei(gSoundSources[i], AL_BUFFER, static_cast<ALint>(buffer));
        alSourcei(gSoundSources[i], AL_LOOPING, 0);
    }
}

void PlaySound(Sound sound) {
    if (sound < 0 || sound >= SoundCount) return;
    alSourcePlay(gSoundSources[sound]);
}
