// Sound.cpp -- audio start-up with its looping test source.
#include "Sound.h"

#include <AL/al.h>
#include <AL/alut.h>

#include <string>

#include "DebugPrint.h"
#include "Paths.h"

// Failures of the start and a missing file leave audio silent; only an OpenAL error still
// pending at the end is reported.
void InitSound() {
    alutInit(nullptr, nullptr);
    alGetError();
    const std::string path = NativePath("res\\test_stereo.wav");
    const ALuint buffer = alutCreateBufferFromFile(path.c_str());
    if (buffer == AL_NONE) ReportIfCannotOpen(path);
    ALuint source = 0;
    alGenSources(1, &source);
    alSourcei(source, AL_BUFFER, static_cast<ALint>(buffer));
    alSourcei(source, AL_LOOPING, 1);
    const ALenum error = alGetError();
    if (error != AL_NO_ERROR) {
        // Without a context (no audio device) OpenAL has no text for the error.
        const ALchar* text = alGetString(error);
        if (text) {
            DebugPrint(L"%s\n", text);  // %s in a wide format takes a narrow string
        } else {
            DebugPrint(L"OpenAL error 0x%04X\n", static_cast<unsigned>(error));
        }
    }
}
