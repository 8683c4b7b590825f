// SoakRun.h -- a long in-process run of the whole game with random input, rebuilds and device
// losses, watching memory, open files and the statistics counts. Used by game_bench --soak and,
// in a short form, by the tests.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <btBulletDynamicsCommon.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

#include "App/App.h"
#include "App/MainLoop.h"
#include "App/PhysicsWorld.h"
#include "Game/GameState.h"
#include "Game/Scene.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Stats.h"
#include "PlatformTesting.h"
#include "PreparedInput.h"

struct SoakReport {
    std::uint64_t updates = 0;
    std::uint64_t frames = 0;
    unsigned rebuilds = 0;
    unsigned deviceLosses = 0;
    unsigned clicks = 0;
    unsigned countMismatches = 0;  // updates after which the statistics counts were off
    std::string firstMismatch;
    long rssAfterWarmupKb = 0;  // resident memory once warm, and the most seen after that
    long rssMaxKb = 0;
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

// What the statistics must count for a World of dimension n beside the rest of the scene:
// every cube and the core (12 triangles, 24 vertices and one body each).
struct SoakCounts {
    std::int32_t triangles, vertices, bodies;
};

inline SoakCounts SoakWorldCounts(unsigned n) {
    const std::int32_t entities = static_cast<std::int32_t>(6 * n * (n - 2) + 8 + 1);
    return SoakCounts{12 * entities, 24 * entities, entities};
}

// Random play: each update may start one action; actions are key taps, clicks at random spots
// over the shell, right-button drags and wheel notches. Key taps rebuild the World often.
class SoakPlayer {
public:
    explicit SoakPlayer(unsigned seed) : random_(seed) {}

    void Step(PreparedInput* input, SoakReport* report) {
        if (tapRelease_ > 0 && --tapRelease_ == 0) {
            input->SetDown(tapCode_, false);
        }
        if (dragLeft_ > 0) {
            x_ = Clamp(x_ + Uniform(-3, 3), 0, 1279);
            y_ = Clamp(y_ + Uniform(-3, 3), 0, 799);
            input->MoveTo(x_, y_);
            if (--dragLeft_ == 0) input->SetDown(MouseRight, false);
        }
        if (tapRelease_ > 0 || dragLeft_ > 0 || Uniform(0, 99) != 0) return;

        const int action = Uniform(0, 99);
        if (action < 40) {  // a click somewhere over the shell
            x_ = static_cast<float>(Uniform(440, 840));
            y_ = static_cast<float>(Uniform(200, 600));
            input->MoveTo(x_, y_);
            Tap(input, MouseLeft);
            ++report->clicks;
        } else if (action < 60) {
            static const InputCode keys[] = {KeyR, KeyEquals, KeyMinus, Key0, Key9, KeyS2, KeySpace};
            Tap(input, keys[Uniform(0, 6)]);
        } else if (action < 85) {
            input->SetDown(MouseRight, true);
            dragLeft_ = Uniform(20, 300);
        } else {
            input->Wheel(Uniform(0, 1) ? 50.0f : -50.0f);
        }
    }

    int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random_); }

private:
    void Tap(PreparedInput* input, InputCode code) {
        input->SetDown(code, true);
        tapCode_ = code;
        tapRelease_ = Uniform(1, 30);
    }
    static float Clamp(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }

    std::mt19937 random_;
    InputCode tapCode_ = KeyR;
    int tapRelease_ = 0;
    int dragLeft_ = 0;
    float x_ = 640.0f, y_ = 400.0f;
};

// Runs the scene (already set up with SceneInit, input in gInput) for the given number of
// updates, rendering one frame per updatesPerFrame updates, losing the device every
// lossEveryFrames frames (0: never). Warm-up ends after warmupUpdates; memory and open files
// are sampled every 1000 updates after that.
inline SoakReport RunSoak(PreparedInput* input, std::uint64_t updates, unsigned updatesPerFrame, unsigned lossEveryFrames,
                          std::uint64_t warmupUpdates, unsigned seed) {
    SoakReport report;
    SoakPlayer player(seed);
    // What the scene counts besides the World: the ground model, the ground plane.
    const SoakCounts world = SoakWorldCounts(gDimension);
    const SoakCounts rest{gStats->triangleCount - world.triangles, gStats->vertexCount - world.vertices,
                          gStats->rigidBodyCount - world.bodies};
    const std::size_t assets = gAssets ? gAssets->size() : 0;
    unsigned lastReads = input->positionReads;
    const auto start = std::chrono::steady_clock::now();

    for (std::uint64_t u = 0; u < updates; ++u) {
        player.Step(input, &report);
        SceneUpdate(0.001f);
        gDynamicsWorld->stepSimulation(0.001f, 1, 0.016f);
        ++report.updates;

        // Released and fallen cubes stay counted, so the counts hold after every update, not
        // only after a rebuild.
        if (input->positionReads != lastReads) {
            report.rebuilds += input->positionReads - lastReads;
            lastReads = input->positionReads;
        }
        {
            const SoakCounts expected = SoakWorldCounts(gDimension);
            if (gStats->triangleCount != rest.triangles + expected.triangles ||
                gStats->vertexCount != rest.vertices + expected.vertices ||
                gStats->rigidBodyCount != rest.bodies + expected.bodies || (gAssets ? gAssets->size() : 0) != assets) {
                if (report.countMismatches++ == 0) {
                    char text[200];
                    std::snprintf(text, sizeof text, "N=%u: triangles %d (want %d), vertices %d (want %d), bodies %d (want %d)",
                                  gDimension, gStats->triangleCount, rest.triangles + expected.triangles,
                                  gStats->vertexCount, rest.vertices + expected.vertices, gStats->rigidBodyCount,
                                  rest.bodies + expected.bodies);
                    report.firstMismatch = text;
                }
            }
        }

        if ((u + 1) % updatesPerFrame == 0) {
            if (lossEveryFrames && report.frames % lossEveryFrames == lossEveryFrames - 1) {
                platform::LoseDevice(gDevice);
                ++report.deviceLosses;
            }
            RenderFrame();
            ++report.frames;
        }

        if (u + 1 == warmupUpdates) {
            report.rssAfterWarmupKb = report.rssMaxKb = SoakResidentKb();
            report.fdsAfterWarmup = report.fdsMax = SoakOpenFiles();
        } else if (u + 1 > warmupUpdates && (u + 1) % 1000 == 0) {
            const long rss = SoakResidentKb();
            const int fds = SoakOpenFiles();
            if (rss > report.rssMaxKb) report.rssMaxKb = rss;
            if (fds > report.fdsMax) report.fdsMax = fds;
        }
    }
    report.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return report;
}
