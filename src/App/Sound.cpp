// Sound.cpp -- audio start-up with its looping test source; sound files read into buffers.
#include "Sound.h"

#include <AL/alut.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "DataFile.h"
#include "DebugPrint.h"
#include "Paths.h"

namespace {

std::uint32_t Little32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Whether the bytes are a RIFF WAVE file whose chunks, its format and its data among them, each
// lie whole within it. ALUT reads a chunk's header past the end of a file cut within it (and
// then takes whatever lies there), so no other file reaches it.
bool WholeWave(const std::vector<unsigned char>& bytes) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return false;
    if (std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) return false;
    bool format = false, data = false;
    std::size_t at = 12;
    while (bytes.size() - at >= 8) {
        const unsigned char* chunk = bytes.data() + at;
        const std::uint32_t length = Little32(chunk + 4);
        if (length > bytes.size() - at - 8) return false;
        format = format || std::memcmp(chunk, "fmt ", 4) == 0;
        data = data || std::memcmp(chunk, "data", 4) == 0;
        // Chunks start at even offsets; the last one may go without its pad byte.
        at += 8 + std::size_t(length) + (length & 1);
        if (at >= bytes.size()) break;
    }
    return format && data && at >= bytes.size();
}

}  // namespace

ALuint LoadSoundFile(const char* path) {
    const std::string file = NativePath(path);
    std::vector<unsigned char> bytes;
    if (const int why = ReadDataFile(file, DataKind::kSound, &bytes)) {
        ReportDataFile(file, "open", DataFileRefusal(why));
        return AL_NONE;
    }
    if (!WholeWave(bytes)) {
        ReportDataFile(file, "decode", "not a WAV file whose chunks are whole");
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
