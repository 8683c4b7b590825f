// Sound.cpp -- audio start-up with its looping test source; sound files read into buffers.
#include "Sound.h"

#include <AL/alut.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "DataFile.h"
#include "DebugPrint.h"
#include "Paths.h"

ALuint LoadSoundFile(const char* path) {
    const std::string file = NativePath(path);
    std::vector<unsigned char> bytes;
    if (const int why = ReadDataFile(file, DataKind::kSound, &bytes)) {
        ReportDataFile(file, "open", DataFileRefusal(why));
        return AL_NONE;
    }
    // Only the file's own faults are named: without an audio device ALUT reads nothing at all.
    alutGetError();
    ALenum format = AL_NONE;
    ALsizei size = 0;
    ALfloat frequency = 0;
    void* samples = alutLoadMemoryFromFileImage(bytes.data(), ALsizei(bytes.size()), &format, &size, &frequency);
    if (!samples) {
        const ALenum error = alutGetError();
        if (error == ALUT_ERROR_UNSUPPORTED_FILE_TYPE || error == ALUT_ERROR_UNSUPPORTED_FILE_SUBTYPE ||
            error == ALUT_ERROR_CORRUPT_OR_TRUNCATED_DATA) {
            ReportDataFile(file, "decode", alutGetErrorString(error));
        }
        return AL_NONE;
    }
    // Without a device no buffer is made: the sound stays silent.
    ALuint buffer = AL_NONE;
    alGenBuffers(1, &buffer);
    if (buffer != AL_NONE) alBufferData(buffer, format, samples, size, ALsizei(frequency));
    std::free(samples);
    return buffer;
}

// Failures of the start and a missing file leave audio silent; only an OpenAL error still
// pending at the end is reported.
void InitSound() {
    alutInit(nullptr, nullptr);
    alGetError();
    const ALuint buffer = LoadSoundFile("res\\test_stereo.wav");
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
