// SoakRun.h -- a long in-process run of the whole game through its own main loop, from the title
// screen on, with a player's random input through the X server, rebuilds and device losses, checked
// against what the game itself reports: its state and screens, its statistics, its World's
// selection, its device. Used by game_bench --soak and, in a short form, by the tests.
#pragma once

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "App/App.h"
#include "App/MainLoop.h"
#include "Game/GameState.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Stats.h"
#include "DeviceDiagnostics.h"
#include "PlatformTesting.h"
#include "XTestInput.h"

struct SoakReport {
    std::uint64_t updates = 0;  // game time in 1 ms updates, as the held clock gave it
    std::uint64_t frames = 0;
    // What the game reported.
    std::string screens;        // the game states in the order they were first entered
    unsigned dimensionsSeen = 0;  // distinct board sizes and colour counts the game built
    unsigned colorCountsSeen = 0;
    unsigned selections = 0;    // times the World took a selected cube
    unsigned countMismatches = 0;  // passes after which the statistics counts were off
    std::string firstMismatch;
    float framesPerSecond = 0;  // the loop's rates in the statistics at the end
    float updatesPerSecond = 0;
    // Device losses made, and those after which the device answered again and drew.
    unsigned deviceLosses = 0;
    unsigned recoveries = 0;
    bool drawnAfterLoss = false;  // the first frame after a loss shows the scene
    long rssAfterWarmupKb = 0;    // resident memory once warm, and the most seen after that
    long rssMaxKb = 0;
    std::size_t heapInUseAfterWarmup = 0;  // the allocator's bytes in use, warm and at most
    std::size_t heapInUseMax = 0;
    // The most the heap grew over its first sample at the same board size and colour count: what
    // a board holds depends on its size, so only samples of one size compare.
    std::size_t heapGrowthMax = 0;
    int fdsAfterWarmup = 0;
    int fdsMax = 0;
    double wallSeconds = 0;
};

inline long SoakResidentKb() {
    long pages = 0, resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

inline int SoakOpenFiles() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count - 3;  // ".", ".." and the directory itself
}

// Bytes the allocator has handed out and not had back (mmapped blocks included).
inline std::size_t SoakHeapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// What the statistics must count for a World of dimension n beside the rest of the scene:
// every cube and the core (12 triangles, 24 vertices and one body each).
struct SoakCounts {
    std::int32_t triangles, vertices, bodies;
};

inline SoakCounts SoakWorldCounts(unsigned n) {
    const std::int32_t entities = static_cast<std::int32_t>(6 * n * (n - 2) + 8 + 1);
    return SoakCounts{12 * entities, 24 * entities, entities};
}

// Random play, one step before each pass of 16 updates: each step may start one action; actions
// are key taps, clicks at random spots over the shell, right-button drags and wheel notches, all
// made through the X server. Key taps rebuild the World often; space and clicks move through the
// screens.
class SoakPlayer {
public:
    SoakPlayer(XTestInput* input, unsigned seed) : input_(input), random_(seed) { input_->MoveTo(640, 400); }
    ~SoakPlayer() { input_->ReleaseAll(); }

    void Step() {
        if (releaseIn_ > 0 && --releaseIn_ == 0) {
            if (tapKey_) input_->Key(tapKey_, false);
            if (tapButton_) input_->Button(tapButton_, false);
            tapKey_ = 0;
            tapButton_ = 0;
        }
        if (dragLeft_ > 0) {
            x_ = Clamp(x_ + Uniform(-40, 40), 0, 1279);
            y_ = Clamp(y_ + Uniform(-40, 40), 0, 799);
            input_->MoveTo(x_, y_);
            if (--dragLeft_ == 0) input_->Button(3, false);
        }
        if (releaseIn_ > 0 || dragLeft_ > 0 || Uniform(0, 5) != 0) return;

        const int action = Uniform(0, 99);
        if (action < 40) {  // a click somewhere over the shell
            x_ = Uniform(440, 840);
            y_ = Uniform(200, 600);
            input_->MoveTo(x_, y_);
            tapButton_ = 1;
            input_->Button(1, true);
            releaseIn_ = Uniform(1, 2);
        } else if (action < 60) {
            static const KeySym keys[] = {XK_r, XK_equal, XK_minus, XK_0, XK_9, XK_s, XK_space};
            tapKey_ = keys[Uniform(0, 6)];
            input_->Key(tapKey_, true);
            releaseIn_ = Uniform(1, 2);
        } else if (action < 85) {
            input_->Button(3, true);
            dragLeft_ = Uniform(2, 20);
        } else {
            input_->WheelNotch(Uniform(0, 1) != 0);
        }
    }

private:
    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }
    static int Clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

    XTestInput* input_;
    std::mt19937 random_;
    KeySym tapKey_ = 0;
    unsigned tapButton_ = 0;
    int releaseIn_ = 0;
    int dragLeft_ = 0;
    int x_ = 640, y_ = 400;
};

// One soak run: the clock the main loop reads is this run's, and each reading is the moment
// between two passes where the run looks at the game and plays.
class SoakRun {
public:
    static constexpr DWORD kPassMilliseconds = 16;

    SoakRun(XTestInput* input, std::uint64_t updates, unsigned lossEveryPasses, std::uint64_t warmupUpdates,
            unsigned seed)
        : input_(input), player_(input, seed), updates_(updates), lossEvery_(lossEveryPasses), warmup_(warmupUpdates) {}

    // Runs the game's main loop (the scene already set up, SDL input in gInput) until the
    // given game time has passed.
    SoakReport Run() {
        current_ = this;
        // What the scene counts besides the World: the ground model, the ground plane.
        const SoakCounts world = SoakWorldCounts(gDimension);
        rest_ = SoakCounts{gStats->triangleCount - world.triangles, gStats->vertexCount - world.vertices,
                           gStats->rigidBodyCount - world.bodies};
        assets_ = gAssets ? gAssets->size() : 0;
        const auto start = std::chrono::steady_clock::now();
        LoopState loop;
        InitLoop(&loop, now_);
        MSG msg;
        RunMainLoop(gApp, &loop, &msg, gStats, Clock);
        Look();
        report_.framesPerSecond = gStats->framesPerSecond;
        report_.updatesPerSecond = gStats->updatesPerSecond;
        report_.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        current_ = nullptr;
        return report_;
    }

private:
    static DWORD Clock() { return current_->Between(); }

    DWORD Between() {
        Look();
        // The quit is seen after the pass that follows, the run's last.
        if (report_.updates + kPassMilliseconds >= updates_ && !quitPosted_) {
            PostQuitMessage(0);
            quitPosted_ = true;
        }
        // Each loss with two passes after it to recover and draw.
        const bool lastPasses = report_.updates + 3 * kPassMilliseconds > updates_;
        if (lossEvery_ && report_.frames % lossEvery_ == lossEvery_ - 1 && !lastPasses) {
            // A real loss: the window hidden, as a minimise does, and shown again 100 ms later by
            // another process while the game waits for it. Counted once the device says it is lost.
            if (input_->HideWindowFor(100) && DeviceSeesTheLoss()) {
                lossStage_ = 1;
                drawsAtLoss_ = platform::GetDeviceCounters(gDevice).drawCalls;
                ++report_.deviceLosses;
            }
        }
        player_.Step();
        report_.updates += kPassMilliseconds;
        return now_ += kPassMilliseconds;
    }

    // The game as it stands after a pass.
    void Look() {
        if (report_.updates == 0) return;
        ++report_.frames;
        const unsigned state = static_cast<unsigned>(gGameState);
        if (!(statesSeen_ & (1u << state))) {
            static const char* const names[] = {"title", "rules", "controls", "playing", "game over", "won"};
            statesSeen_ |= 1u << state;
            if (!report_.screens.empty()) report_.screens += ", ";
            report_.screens += state < 6 ? names[state] : "?";
        }
        if (!(dimensions_ & (1u << gDimension))) ++report_.dimensionsSeen;
        dimensions_ |= 1u << gDimension;
        if (!(colors_ & (1u << gNumColors))) ++report_.colorCountsSeen;
        colors_ |= 1u << gNumColors;
        const bool selected = gWorld && gWorld->selected;
        if (selected && !wasSelected_) ++report_.selections;
        wasSelected_ = selected;

        // Released and fallen cubes stay counted, so the counts hold after every pass, not
        // only after a rebuild.
        const SoakCounts expected = SoakWorldCounts(gDimension);
        if (gStats->triangleCount != rest_.triangles + expected.triangles ||
            gStats->vertexCount != rest_.vertices + expected.vertices ||
            gStats->rigidBodyCount != rest_.bodies + expected.bodies || (gAssets ? gAssets->size() : 0) != assets_) {
            if (report_.countMismatches++ == 0) {
                char text[200];
                std::snprintf(text, sizeof text, "N=%u: triangles %d (want %d), vertices %d (want %d), bodies %d (want %d)",
                              gDimension, gStats->triangleCount, rest_.triangles + expected.triangles,
                              gStats->vertexCount, rest_.vertices + expected.vertices, gStats->rigidBodyCount,
                              rest_.bodies + expected.bodies);
                report_.firstMismatch = text;
            }
        }

        // The pass of a loss waits for the device and resets the scene's part of it; the pass
        // after draws again.
        if (lossStage_ == 1) {
            lossStage_ = gDevice->TestCooperativeLevel() == D3D_OK ? 2 : 0;
        } else if (lossStage_ == 2) {
            lossStage_ = 0;
            if (platform::GetDeviceCounters(gDevice).drawCalls > drawsAtLoss_) {
                ++report_.recoveries;
                if (report_.recoveries == 1) report_.drawnAfterLoss = SceneWasDrawn();
            }
        }

        if (report_.updates == warmup_) {
            report_.rssAfterWarmupKb = report_.rssMaxKb = SoakResidentKb();
            report_.heapInUseAfterWarmup = report_.heapInUseMax = SoakHeapInUse();
            report_.fdsAfterWarmup = report_.fdsMax = SoakOpenFiles();
        } else if (report_.updates > warmup_ && report_.updates % 1008 == 0) {
            const long rss = SoakResidentKb();
            const std::size_t heap = SoakHeapInUse();
            const int fds = SoakOpenFiles();
            if (rss > report_.rssMaxKb) report_.rssMaxKb = rss;
            if (heap > report_.heapInUseMax) report_.heapInUseMax = heap;
            std::size_t& first = heapFirstAt_[gDimension % 10][gNumColors % 6];
            if (first == 0) first = heap;
            if (heap > first && heap - first > report_.heapGrowthMax) report_.heapGrowthMax = heap - first;
            if (fds > report_.fdsMax) report_.fdsMax = fds;
        }
    }

    // The device learns of the hidden window from the X server, a moment after the request.
    static bool DeviceSeesTheLoss() {
        for (int i = 0; i < 50; ++i) {
            if (gDevice->TestCooperativeLevel() == D3DERR_DEVICELOST) return true;
            usleep(1000);
        }
        return false;
    }

    // The back buffer holds more than the cleared grey: the shell, a screen or the ground.
    static bool SceneWasDrawn() {
        std::vector<std::uint32_t> pixels;
        if (!platform::ReadBackBuffer(gDevice, &pixels, nullptr, nullptr)) return false;
        std::size_t other = 0;
        for (std::uint32_t p : pixels) other += (p & 0xFFFFFFu) != 0x4C4C4Cu;
        return other > pixels.size() / 10;
    }

    static inline SoakRun* current_ = nullptr;
    XTestInput* input_;
    SoakPlayer player_;
    std::uint64_t updates_;
    unsigned lossEvery_;
    std::size_t heapFirstAt_[10][6] = {};
    std::uint64_t warmup_;
    DWORD now_ = 1000;
    bool quitPosted_ = false;
    SoakReport report_;
    SoakCounts rest_{};
    std::size_t assets_ = 0;
    unsigned statesSeen_ = 0;
    unsigned dimensions_ = 0;
    unsigned colors_ = 0;
    bool wasSelected_ = false;
    int lossStage_ = 0;  // 1: the device was lost before the last pass; 2: it answered after it
    unsigned drawsAtLoss_ = 0;
};

// Runs the game for the given number of updates (a multiple of 16), losing the device every
// lossEveryPasses passes (0: never). Warm-up ends after warmupUpdates (a multiple of 16); memory
// and open files are sampled every 1008 updates after that.
inline SoakReport RunSoak(XTestInput* input, std::uint64_t updates, unsigned lossEveryPasses,
                          std::uint64_t warmupUpdates, unsigned seed) {
    SoakRun run(input, updates, lossEveryPasses, warmupUpdates, seed);
    return run.Run();
}
