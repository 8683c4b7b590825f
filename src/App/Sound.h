// Sound.h -- audio start-up and the loading of sound files.
#pragma once

#include <AL/al.h>

// Starts OpenAL through ALUT and makes the looping test source.
void InitSound();

// A buffer holding the WAV file at the Windows-style relative path, or AL_NONE. A file that
// cannot be used is named once on stderr (a missing audio device is not the file's fault).
ALuint LoadSoundFile(const char* path);
