// GameSoundsTest.cpp -- the six game sounds: loading with a file missing, and a sound really played.
#include <gtest/gtest.h>

#include <AL/al.h>
#include <AL/alut.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Game/GameState.h"

// Declared here so the capture test can copy this process's environment into the child it spawns.
extern char** environ;

namespace fs = std::filesystem;

namespace {

// Sample rate of every tone file written; the capture test reads its own rate from the captured
// file instead.
const int ToneRate = 22050;
// Length of each written tone; the capture test expects the audible span to come within 0.03 s of
// it.
const float ToneSeconds = 0.3f;

// Appends the low `bytes` bytes of value, least significant first, as WAV fields need; value
// 0x1234 with bytes 2 pushes 0x34, then 0x12.
void PutLE(std::string& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A 16-bit mono PCM tone of 440 Hz at half amplitude.
void WriteTone(const fs::path& path, float seconds) {
    // 0.3f * 22050 truncates to 6615 frames, so the data chunk holds 13230 bytes.
    const std::uint32_t frames = static_cast<std::uint32_t>(seconds * ToneRate);
    std::string wav = "RIFF";
    // The RIFF size counts everything after this field: "WAVE" (4), the fmt chunk with its header
    // (24) and the data chunk header (8) make 36, plus the samples.
    PutLE(wav, 36 + frames * 2, 4);
    wav += "WAVEfmt ";
    // The fmt body is 16 bytes: tag 1 (integer PCM), 1 channel, the rate, bytes per second (rate
    // times 2), block align 2 and 16 bits per sample.
    PutLE(wav, 16, 4);
    PutLE(wav, 1, 2);
    PutLE(wav, 1, 2);
    PutLE(wav, ToneRate, 4);
    PutLE(wav, ToneRate * 2, 4);
    PutLE(wav, 2, 2);
    PutLE(wav, 16, 2);
    wav += "data";
    PutLE(wav, frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const double s = 0.5 * std::sin(2 * 3.14159265358979 * 440.0 * i / ToneRate);
        // Going through int16_t first keeps the two's complement bits of negative samples when the
        // value is widened for PutLE.
        PutLE(wav, static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 32767)), 2);
    }
    // The temporary stream is flushed and closed at the end of this statement, before LoadSounds
    // reads the file.
    std::ofstream(path, std::ios::binary) << wav;
}

// A working directory with res/ holding every game sound except the one named skip.
class SoundDirectory {
public:
    // The default SoundCount matches no index, so every sound file is written.
    explicit SoundDirectory(Sound skip = SoundCount) {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/gamesounds.XXXXXX";
        root = mkdtemp(pattern);
        fs::create_directory(root / "res");
        for (int i = 0; i < SoundCount; ++i) {
            if (i == skip) continue;
            std::string name = SoundFiles[i];
            // Keeps what follows the first backslash; with no backslash, find gives npos, npos + 1
            // wraps to 0 and the whole name is kept.
            name = name.substr(name.find('\\') + 1);
            WriteTone(root / "res" / name, ToneSeconds);
        }
    }
    ~SoundDirectory() {
        // The error_code overload keeps the destructor from throwing if removal fails.
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

// Runs LoadSounds with dir as the working directory.
void LoadSoundsIn(const fs::path& dir) {
    const fs::path saved = fs::current_path();
    fs::current_path(dir);
    LoadSounds();
    // Restoring the saved directory keeps later tests and the scratch removal independent of dir.
    fs::current_path(saved);
}

ALint SourceInt(ALuint source, ALenum what) {
    // Starts at -1 so a failed query shows up as neither AL_FALSE nor a buffer id of 0.
    ALint value = -1;
    alGetSourcei(source, what, &value);
    return value;
}

TEST(GameSoundsTest, MissingFileLeavesOnlyItsSourceWithoutABuffer) {
    // The last argument 0 keeps any ALSOFT_DRIVERS already set; otherwise OpenAL's null driver
    // lets this run without sound hardware.
    setenv("ALSOFT_DRIVERS", "null", 0);
    if (!alutInit(nullptr, nullptr)) GTEST_SKIP() << "no audio device";
    // Every file but Death's is written.
    SoundDirectory dir(Death);
    LoadSoundsIn(dir.root);

    for (int i = 0; i < SoundCount; ++i) {
        SCOPED_TRACE(SoundFiles[i]);
        const ALuint source = gSoundSources[i];
        EXPECT_TRUE(alIsSource(source));
        // Each source is compared with every earlier one, so all pairs must differ.
        for (int j = 0; j < i; ++j) EXPECT_NE(source, gSoundSources[j]);
        EXPECT_EQ(SourceInt(source, AL_LOOPING), AL_FALSE);
        if (i == Death) {
            // A buffer id of 0 means no buffer is attached.
            EXPECT_EQ(SourceInt(source, AL_BUFFER), 0);
        } else {
            EXPECT_NE(SourceInt(source, AL_BUFFER), 0);
        }
    }

    // Two sounds of one update play together; the one without a file plays nothing, quietly.
    alGetError();
    // The preceding alGetError clears any pending error, so the check below covers only these
    // three plays.
    PlaySound(CubeSwap);
    PlaySound(PathClear);
    PlaySound(Death);
    EXPECT_EQ(alGetError(), AL_NO_ERROR);
    EXPECT_EQ(SourceInt(gSoundSources[CubeSwap], AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_EQ(SourceInt(gSoundSources[PathClear], AL_SOURCE_STATE), AL_PLAYING);
    EXPECT_NE(SourceInt(gSoundSources[Death], AL_SOURCE_STATE), AL_PLAYING);

    alDeleteSources(SoundCount, gSoundSources);
    alutExit();
}

// Run in a process of its own by the test below: plays CubeSelect into OpenAL's wave writer.
TEST(GameSoundsCaptureChild, PlayCubeSelect) {
    // Only the parent test sets this variable; in a plain suite run this test skips itself.
    const char* dir = std::getenv("GAME_SOUND_CAPTURE_DIR");
    if (!dir) GTEST_SKIP() << "run by GameSoundsTest.PlayedSoundIsHeardForItsLength";
    ASSERT_TRUE(alutInit(nullptr, nullptr));
    LoadSoundsIn(dir);
    // The child's ALSOFT_CONF selects the wave writer, so this play goes to the capture file.
    PlaySound(CubeSelect);
    // 800 ms outlasts the 0.3 s tone, so it finishes before alutExit closes the device and its
    // file.
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    alutExit();
}

struct Capture {
    int rate = 0;
    std::vector<float> peaks;  // the loudest channel of each frame
};

std::uint32_t GetLE(const std::string& s, std::size_t at, int bytes) {
    std::uint32_t value = 0;
    // Each byte goes through unsigned char so values of 0x80 and above are not sign-extended.
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + i])) << (8 * i);
    return value;
}

// Reads 16-bit, 32-bit or float PCM, plain or extensible.
bool ReadCapture(const fs::path& path, Capture* capture) {
    std::ifstream in(path, std::ios::binary);
    const std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A RIFF header needs 12 bytes: "RIFF", a size, then "WAVE".
    if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) return false;
    int channels = 0, bits = 0;
    bool isFloat = false;
    // Each chunk is a 4-byte id and a 4-byte size, followed by its body.
    for (std::size_t at = 12; at + 8 <= s.size();) {
        const std::string id = s.substr(at, 4);
        std::size_t size = GetLE(s, at + 4, 4);
        const std::size_t body = at + 8;
        if (id == "fmt ") {
            std::uint32_t tag = GetLE(s, body, 2);
            channels = static_cast<int>(GetLE(s, body + 2, 2));
            capture->rate = static_cast<int>(GetLE(s, body + 4, 4));
            bits = static_cast<int>(GetLE(s, body + 14, 2));
            // 0xFFFE is WAVE_FORMAT_EXTENSIBLE; its real format tag is the first two bytes of the
            // subformat GUID, 24 bytes into the body. Tag 3 is IEEE float.
            if (tag == 0xFFFE) tag = GetLE(s, body + 24, 2);
            isFloat = tag == 3;
        } else if (id == "data") {
            // A data chunk before any fmt chunk cannot be decoded.
            if (channels == 0 || bits == 0) return false;
            if (size == 0 || body + size > s.size()) size = s.size() - body;  // a writer cut short
            // For 2 channels at 16 bits, each frame is 4 bytes.
            const std::size_t frameBytes = static_cast<std::size_t>(channels) * (bits / 8);
            for (std::size_t f = body; f + frameBytes <= body + size; f += frameBytes) {
                float peak = 0;
                for (int c = 0; c < channels; ++c) {
                    const std::size_t p = f + static_cast<std::size_t>(c) * (bits / 8);
                    float v = 0;
                    if (isFloat && bits == 32) {
                        const std::uint32_t raw = GetLE(s, p, 4);
                        std::memcpy(&v, &raw, 4);
                    } else if (bits == 16) {
                        v = static_cast<std::int16_t>(GetLE(s, p, 2)) / 32768.0f;
                    } else if (bits == 32) {
                        v = static_cast<float>(static_cast<std::int32_t>(GetLE(s, p, 4)) / 2147483648.0);
                    } else if (bits == 8) {
                        // 8-bit PCM is unsigned with silence at 128.
                        v = (static_cast<int>(GetLE(s, p, 1)) - 128) / 128.0f;
                    }
                    peak = std::max(peak, std::fabs(v));
                }
                capture->peaks.push_back(peak);
            }
            return true;
        }
        // Chunk bodies are padded to an even length; a size of 5 puts the next chunk at body + 6.
        at = body + size + (size & 1);
    }
    return false;
}

TEST(GameSoundsTest, PlayedSoundIsHeardForItsLength) {
    SoundDirectory dir;
    const fs::path conf = dir.root / "alsoft.conf";
    const fs::path out = dir.root / "capture.wav";
    std::ofstream(conf) << "[general]\ndrivers=wave\n[wave]\nfile=" << out.string() << "\n";

    // OpenAL reads its configuration once per process, so the playing happens in a fresh one.
    std::vector<std::string> env;
    // ALSOFT_ variables are dropped, such as the ALSOFT_DRIVERS=null the first test sets in this
    // process, so they cannot override the wave-writer configuration.
    for (char** e = environ; *e; ++e) {
        if (std::strncmp(*e, "ALSOFT_", 7) != 0) env.emplace_back(*e);
    }
    env.push_back("ALSOFT_CONF=" + conf.string());
    env.push_back("GAME_SOUND_CAPTURE_DIR=" + dir.root.string());
    std::vector<char*> envp;
    // envp points into env's strings, so env must outlive the spawn.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    // The running test binary is started again, filtered to the child test.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=GameSoundsCaptureChild.PlayCubeSelect";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A nonzero exit means the child's test failed or could not start audio.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    Capture capture;
    ASSERT_TRUE(ReadCapture(out, &capture)) << "no capture in " << out;
    ASSERT_GT(capture.rate, 0);
    std::size_t first = capture.peaks.size(), last = 0;
    double sum = 0;
    for (std::size_t i = 0; i < capture.peaks.size(); ++i) {
        // Frames above 0.05 mark the audible span from first to last.
        if (capture.peaks[i] > 0.05f) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, capture.peaks.size()) << "the capture is silent";
    for (std::size_t i = first; i <= last; ++i) sum += double(capture.peaks[i]) * capture.peaks[i];
    // A full-scale copy of the 0.5-amplitude sine gives an RMS of about 0.354 (0.5/√2); more than
    // 0.1 means the tone is really heard.
    const double rms = std::sqrt(sum / double(last - first + 1));
    // The span in frames divided by the capture's own rate; for example, 6615 frames at 22050 Hz
    // is 0.3 s.
    const double seconds = double(last - first + 1) / capture.rate;
    EXPECT_NEAR(seconds, ToneSeconds, 0.03);
    EXPECT_GT(rms, 0.1);
}

}  // namespace
