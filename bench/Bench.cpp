// Bench.cpp -- the benchmark program: update, frame, start-up and memory figures in one table.
//
// Updates: SceneUpdate(0.001) and the physics step, timed one by one, beside a bare Bullet world
// holding copies of the same bodies. Frames: RenderFrame through the layer beside a plain OpenGL
// loop drawing the same things. Start-up and memory come from tools/bench.sh, which measures the
// real executable from outside and hands the figures over in the environment.
#include <epoxy/gl.h>

#include <AL/alut.h>
#include <SDL/SDL.h>
#include <assimp/Importer.hpp>
#include <btBulletDynamicsCommon.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "App/App.h"
#include "App/PhysicsWorld.h"
#include "App/SDLApp.h"
#include "App/SDLInput.h"
#include "App/Sound.h"
#include "App/MainLoop.h"
#include "AllocationCount.h"
#include "BareWorld.h"
#include "DeviceCore.h"
#include "Paths.h"
#include "Game/GameState.h"
#include "Game/Hud.h"
#include "Game/Scene.h"
#include "Game/World.h"
#include "Graphics/Asset.h"
#include "Graphics/Camera.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "Graphics/ModelReader.h"
#include "Graphics/Stats.h"
#include "InstancedFrame.h"
#include "PlainFrame.h"
#include "DeviceDiagnostics.h"
#include "PlatformTesting.h"
#include "PreparedInput.h"
#include "SoakRun.h"
#include "Verdicts.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

double Max(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

double Sum(const std::vector<double>& values) {
    double sum = 0;
    for (double v : values) sum += v;
    return sum;
}

std::vector<Row> gRows;

void AddRow(const std::string& what, const std::string& figure, const std::string& goal = "",
            const std::string& verdict = "") {
    gRows.push_back(Row{what, figure, goal, verdict});
}

enum Phase { PhasePlay, PhaseRelease, PhaseCollapse };
const char* const kPhaseNames[] = {"play", "release", "collapse"};

// A fresh World of dimension n with the game in play, then put into the phase.
void PreparePhase(unsigned n, Phase phase) {
    DeleteWorld(gWorld);
    gWorld = nullptr;
    gDimension = n;
    gWorld = new World(kCubeSize);
    gGameState = Playing;
    if (phase == PhaseRelease) {
        // The top, front and back faces fly off at once: about half the shell.
        for (unsigned face : {0u, 2u, 3u}) {
            for (unsigned row = 0; row < n; ++row) {
                for (unsigned col = 0; col < n; ++col) {
                    if (Cube* cube = gWorld->Cell(face, row, col)) gWorld->ReleaseCube(cube);
                }
            }
        }
    } else if (phase == PhaseCollapse) {
        gWorld->EnterGameOver();
    }
}

void BenchUpdates(unsigned n, Phase phase) {
    constexpr int kBlocks = 256;  // 4096 updates: 4.1 s of game time, 256 internal steps
    constexpr int kBlock = 16;
    PreparePhase(n, phase);
    BareWorld bare(gDynamicsWorld);

    std::vector<double> all, stepping, bareStepping, bareAll;
    all.reserve(kBlocks * kBlock);
    bareAll.reserve(kBlocks * kBlock);
    // Alternate sixteen game updates with sixteen bare steps, so both see the same machine.
    for (int block = 0; block < kBlocks; ++block) {
        for (int i = 0; i < kBlock; ++i) {
            const Clock::time_point t0 = Clock::now();
            SceneUpdate(0.001f);
            const int steps = gDynamicsWorld->stepSimulation(0.001f, 1, 0.016f);
            const double t = Seconds(t0, Clock::now());
            all.push_back(t);
            if (steps) stepping.push_back(t);
        }
        for (int i = 0; i < kBlock; ++i) {
            const Clock::time_point t0 = Clock::now();
            const int steps = bare.Step();
            const double t = Seconds(t0, Clock::now());
            bareAll.push_back(t);
            if (steps) bareStepping.push_back(t);
        }
    }

    const double gameSeconds = all.size() * 0.001;
    const double ratio = Median(stepping) / Median(bareStepping);
    const double speed = gameSeconds / Sum(all);
    const bool speedGoal = phase == PhaseCollapse && n == 9;
    const bool met = WithinGoal(ratio, 1.2) && (!speedGoal || std::atof(Format("%.0f", speed).c_str()) >= 10);
    AddRow(Format("update N=%.0f ", n) + kPhaseNames[phase] + Format(", %.0f bodies", bare.BodyCount()),
           Format("median %.1f us, max %.0f us; ", Median(all) * 1e6, Max(all) * 1e6) +
               Format("stepping %.0f us vs bare %.0f us = %.2fx; ", Median(stepping) * 1e6, Median(bareStepping) * 1e6,
                      ratio) +
               Format("%.0fx real time", speed),
           speedGoal ? "stepping <= 1.20x bare; >= 10x real time" : "stepping <= 1.20x bare", met ? "met" : "MISSED");
}

// Layer frames, plain frames and instanced frames alternate on one scene, so that whatever else
// the machine does weighs on all three alike.
void BenchFrames(unsigned n, GameState state, const char* stateName, bool withYardsticks) {
    constexpr int kWarm = 30;
    constexpr int kFrames = 200;
    PreparePhase(n, PhasePlay);
    gGameState = state;
    gShowStats = true;
    const std::string name = Format("frame N=%.0f, ", n) + stateName;

    for (int i = 0; i < kWarm; ++i) {
        RenderFrame();
        glFinish();
    }
    PlainFrame plain;
    InstancedFrame instanced;
    if (withYardsticks && (!plain.Prepare() || !instanced.Prepare())) {
        AddRow(name + ": plain GL", "not measured: " + plain.Error() + instanced.Error());
        withYardsticks = false;
    }
    double same = 0;
    if (withYardsticks) {
        // The instanced frame must show the layer's picture, or it measures something else.
        std::vector<std::uint32_t> layerPixels, ownPixels;
        int width = 0, height = 0;
        platform::ReadBackBuffer(gDevice, &layerPixels, &width, &height);
        plain.SaveLayerState();
        instanced.DrawAndRead(&ownPixels);
        plain.RestoreLayerState();
        same = SamePixels(layerPixels, ownPixels, width, instanced.TextRight(), instanced.TextBottom());
    }
    const platform::DeviceCounters before = platform::GetDeviceCounters(gDevice);
    std::vector<double> layer, direct, cheapest;
    layer.reserve(kWarm + kFrames);
    direct.reserve(kWarm + kFrames);
    cheapest.reserve(kWarm + kFrames);
    AllocationCounts allocations = {0, 0};
    for (int i = 0; i < kWarm + kFrames; ++i) {
        const AllocationCounts a0 = CountAllocations();
        const Clock::time_point t0 = Clock::now();
        RenderFrame();
        glFinish();
        const Clock::time_point t1 = Clock::now();
        const AllocationCounts a1 = CountAllocations();
        if (i >= kWarm) {
            layer.push_back(Seconds(t0, t1));
            allocations.cpp += a1.cpp - a0.cpp;
            allocations.c += a1.c - a0.c;
        }
        if (!withYardsticks) continue;
        plain.SaveLayerState();
        const Clock::time_point t2 = Clock::now();
        plain.Draw();
        const Clock::time_point t3 = Clock::now();
        instanced.Draw();
        const Clock::time_point t4 = Clock::now();
        plain.RestoreLayerState();
        if (i >= kWarm) {
            direct.push_back(Seconds(t2, t3));
            cheapest.push_back(Seconds(t3, t4));
        }
    }
    const double layerDraws =
        double(platform::GetDeviceCounters(gDevice).drawCalls - before.drawCalls) / (kWarm + kFrames);
    plain.Release();
    instanced.Release();

    const std::string layerText =
        Format("median %.2f ms, max %.1f ms (%.0f indexed draws + text)", Median(layer) * 1e3, Max(layer) * 1e3, layerDraws);
    const bool counted = CountAllocations().c > 0;
    const auto addAllocations = [&] {
        AddRow(name + ", allocations",
               counted ? Format("per frame: operator new %.2f (our code and C++ libraries); malloc in C libraries (Mesa, "
                                "SDL, libc) %.1f, %.3f a draw",
                                double(allocations.cpp) / kFrames, double(allocations.c) / kFrames,
                                double(allocations.c) / kFrames / std::max(layerDraws, 1.0))
                       : std::string("not counted under the sanitizers"),
               "none in our code", !counted ? "" : allocations.cpp == 0 ? "met" : "MISSED");
    };
    if (!withYardsticks) {
        AddRow(name, layerText);
        addAllocations();
        return;
    }
    AddRow(name, layerText);
    gRows.push_back(OneByOneRow(name + ", one by one in plain GL", Median(layer) * 1e3, Median(direct) * 1e3));
    gRows.push_back(CheapestFrameRow(name + ", cheapest GL", Median(layer) * 1e3, Median(cheapest) * 1e3, same));
    addAllocations();
}

// Where the real loop's frame goes: the game's passes as RunPass runs them, with the game's own
// input and clock, each followed by the message pump, timed in parts between the scene's render
// steps, in blocks of 16 alternating with 16 frames of the cheapest loop (drawn, then swapped;
// neither finished with glFinish, as in a program of its own). The parts of a pass: until the
// core's draw (the clock, the updates with their input and physics steps, the clears), the
// scene's draws up to the statistics text (the merged draws flushed), the rest (the end of the
// scene and the present with its swap), and the pump.
Clock::time_point gPartStart, gPartCore, gPartStats;
void RenderFrameInParts() {
    RenderFrameOn(
        gDevice,
        [] {
            for (unsigned i = 0; i < kSceneRenderStepCount; ++i) {
                kSceneRenderSteps[i].run();
                if (std::strcmp(kSceneRenderSteps[i].name, "core box") == 0) gPartCore = Clock::now();
                if (std::strcmp(kSceneRenderSteps[i].name, "statistics") == 0) gPartStats = Clock::now();
            }
        },
        ResetSceneDevice);
}

void BenchLoopParts(unsigned n) {
    constexpr int kBlocks = 25, kBlock = 16;
    PreparePhase(n, PhasePlay);
    gGameState = Playing;
    gShowStats = true;
    static SDLInput* input = new SDLInput();  // never deleted: its end shuts SDL down
    Input* const prepared = gInput;
    gInput = input;
    for (int i = 0; i < 30; ++i) RenderFrame();
    InstancedFrame instanced;
    const std::string name = Format("frame N=%.0f, play+stats, real loop in parts", n);
    if (!instanced.Prepare()) {
        AddRow(name, "not measured: " + instanced.Error());
        gInput = prepared;
        return;
    }
    LoopState loop;
    InitLoop(&loop, timeGetTime());
    MSG msg = {};
    std::vector<double> pass, before, draws, present, pump, updates, cheapest, cheapestDraws, cheapestSwap;
    for (int block = 0; block < kBlocks; ++block) {
        for (int i = 0; i < kBlock; ++i) {
            gPartStart = Clock::now();
            gPartCore = gPartStats = gPartStart;
            updates.push_back(RunPassWith(&loop, timeGetTime(), gStats, RenderFrameInParts));
            const Clock::time_point presented = Clock::now();
            gApp->PumpMessages(&msg);
            const Clock::time_point pumped = Clock::now();
            if (i == 0) continue;  // the first after the loop's frames owes their time
            pass.push_back(Seconds(gPartStart, pumped));
            before.push_back(Seconds(gPartStart, gPartCore));
            draws.push_back(Seconds(gPartCore, gPartStats));
            present.push_back(Seconds(gPartStats, presented));
            pump.push_back(Seconds(presented, pumped));
        }
        for (int i = 0; i < kBlock; ++i) {
            const Clock::time_point t0 = Clock::now();
            instanced.Render();
            const Clock::time_point t1 = Clock::now();
            SDL_GL_SwapBuffers();
            const Clock::time_point t2 = Clock::now();
            if (i == 0) continue;
            cheapest.push_back(Seconds(t0, t2));
            cheapestDraws.push_back(Seconds(t0, t1));
            cheapestSwap.push_back(Seconds(t1, t2));
        }
    }
    gInput = prepared;
    instanced.Release();
    AddRow(name,
           Format("median pass %.2f ms: clock, %.0f updates, clears %.2f; draws %.2f; ", Median(pass) * 1e3,
                  Median(updates), Median(before) * 1e3, Median(draws) * 1e3) +
               Format("end of scene, present %.2f; pump %.3f. ", Median(present) * 1e3, Median(pump) * 1e3) +
               Format("Cheapest loop %.2f ms: draws %.2f, swap %.2f; the pass = %.2fx", Median(cheapest) * 1e3,
                      Median(cheapestDraws) * 1e3, Median(cheapestSwap) * 1e3, Median(pass) / Median(cheapest)),
           "reported");
}

// The rows of what tools/bench.sh measured from outside and handed over: the real loop's frames
// (a file named in GAME_BENCH_REAL_LOOP), start-up and memory (the environment).
void AddOutsideRows() {
    LoopRuns runs[10];
    const char* loop = std::getenv("GAME_BENCH_REAL_LOOP");
    if (loop && *loop) {
        const int skipped = ReadLoopRuns(loop, runs);
        if (skipped) std::fprintf(stderr, "bench: %d lines of %s left out\n", skipped, loop);
        for (unsigned n : {3u, 6u, 9u}) gRows.push_back(RealLoopRow(n, runs[n]));
    }
    gRows.push_back(StartupRow(std::getenv("GAME_BENCH_FIRST_FRAME_MS"), std::getenv("GAME_BENCH_BASE_FIRST_FRAME_MS")));
    gRows.push_back(ColdStartupRow(std::getenv("GAME_BENCH_COLD_FIRST_FRAME_MS"),
                                   std::getenv("GAME_BENCH_COLD_BASE_FIRST_FRAME_MS")));
    gRows.push_back(MemoryRow(std::getenv("GAME_BENCH_PEAK_RSS_KB"), std::getenv("GAME_BENCH_BASE_RSS_KB")));
}

void PrintTable() {
    std::size_t w0 = 4, w1 = 6, w2 = 4;
    for (const Row& r : gRows) {
        w0 = std::max(w0, r.what.size());
        w1 = std::max(w1, r.figure.size());
        w2 = std::max(w2, r.goal.size());
    }
    std::printf("| %-*s | %-*s | %-*s | %s |\n", static_cast<int>(w0), "what", static_cast<int>(w1), "figure",
                static_cast<int>(w2), "goal", "verdict");
    std::printf("|%s|%s|%s|---|\n", std::string(w0 + 2, '-').c_str(), std::string(w1 + 2, '-').c_str(),
                std::string(w2 + 2, '-').c_str());
    for (const Row& r : gRows) {
        std::printf("| %-*s | %-*s | %-*s | %s |\n", static_cast<int>(w0), r.what.c_str(), static_cast<int>(w1),
                    r.figure.c_str(), static_cast<int>(w2), r.goal.c_str(), r.verdict.c_str());
    }
}

// The cheapest loop as a program of its own, for tools/bench.sh to time from outside as it
// times the game: the scene at n in play with the statistics on, as the game shows it, drawn by
// InstancedFrame into the window and swapped, with the window's events read, until killed.
// Prints the statistics text's corner ("text W H"), which the picture comparison leaves out.
int CheapestLoop(unsigned n) {
    if (!gDevice) return 1;
    PreparePhase(n, PhasePlay);
    gShowStats = true;
    // The statistics as the game's first frames show them: a frame drawn, then the text laid out.
    RenderFrame();
    InstancedFrame instanced;
    if (!instanced.Prepare()) {
        std::fprintf(stderr, "bench: the cheapest loop: %s\n", instanced.Error().c_str());
        return 1;
    }
    std::printf("text %d %d\n", instanced.TextRight(), instanced.TextBottom());
    std::fflush(stdout);
    for (;;) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
            if (event.type == SDL_QUIT) return 0;
        }
        instanced.Present();
    }
}

// The same libraries with a window, a device and one presented frame: the yardstick for the
// game's own memory. Prints VmHWM in KiB.
int IdleWindow() {
    CreatePhysicsWorld();
    InitSound();
    gApp = new SDLApp();
    if (!gDevice) return 1;
    gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF4C4C4Cu, 1.0f, 0);
    gDevice->Present(nullptr, nullptr, nullptr, nullptr);
    glFinish();
    // Long enough for tools/bench.sh to see the frame.
    Sleep(1000);
    std::printf("%s\n", PeakResidentKb(getpid()).c_str());
    delete gApp;
    gApp = nullptr;
    alutExit();
    DestroyPhysicsWorld();
    return 0;
}

// The long soak: hours of game time through the game's own loop, from the title screen on, a
// device loss every 500 passes, a line of figures every game minute. Returns non-zero when a check
// failed.
int Soak(double gameSeconds, unsigned seed) {
    XTestInput input;
    if (!input.Open()) {
        std::fprintf(stderr, "soak: no XTest on this display\n");
        return 1;
    }
    const std::uint64_t total = static_cast<std::uint64_t>(gameSeconds * 1000);
    const std::uint64_t chunk = 60000;
    SoakReport sum;
    long rssWarm = 0, rssMax = 0;
    std::size_t heapWarm = 0, heapMax = 0;
    int fdsWarm = 0, fdsMax = 0;
    bool recovered = true;
    for (std::uint64_t done = 0; done < total; done += chunk) {
        const SoakReport r = RunSoak(&input, chunk, 500, done == 0 ? 30000 : 16, seed + static_cast<unsigned>(done / chunk));
        if (done == 0) sum.screens = r.screens;
        sum.updates += r.updates;
        sum.frames += r.frames;
        sum.selections += r.selections;
        sum.deviceLosses += r.deviceLosses;
        sum.recoveries += r.recoveries;
        sum.countMismatches += r.countMismatches;
        if (sum.firstMismatch.empty()) sum.firstMismatch = r.firstMismatch;
        sum.wallSeconds += r.wallSeconds;
        recovered = recovered && r.recoveries == r.deviceLosses && r.updatesPerSecond == 1001.0f;
        if (done == 0) {
            rssWarm = r.rssAfterWarmupKb;
            heapWarm = r.heapInUseAfterWarmup;
            fdsWarm = r.fdsAfterWarmup;
        }
        rssMax = std::max(rssMax, r.rssMaxKb);
        heapMax = std::max(heapMax, r.heapInUseMax);
        fdsMax = std::max(fdsMax, r.fdsMax);
        const struct mallinfo2 heap = mallinfo2();
        std::printf("soak: %6.0f s game, %7.0f s wall, %5u selections, %4u/%u losses recovered, rss %ld KiB "
                    "(warm %ld, max %ld), heap in use %zu KiB (warm %zu, max %zu), heap free %zu KiB, "
                    "files %d (warm %d, max %d), count errors %u\n",
                    sum.updates / 1000.0, sum.wallSeconds, sum.selections, sum.recoveries, sum.deviceLosses,
                    SoakResidentKb(), rssWarm, rssMax, SoakHeapInUse() / 1024, heapWarm / 1024, heapMax / 1024,
                    heap.fordblks / 1024, SoakOpenFiles(), fdsWarm, fdsMax, sum.countMismatches);
        std::fflush(stdout);
    }
    // What the allocator keeps beyond what is in use: resident memory before and after handing
    // its free pages back.
    const long rssBeforeTrim = SoakResidentKb();
    malloc_trim(0);
    std::printf("soak: rss %ld KiB, %ld KiB after malloc_trim\n", rssBeforeTrim, SoakResidentKb());
    std::printf("soak: screens %s\n", sum.screens.c_str());
    if (sum.countMismatches) std::printf("soak: first count error: %s\n", sum.firstMismatch.c_str());
    const bool flat = heapMax - heapWarm < 4u * 1024 * 1024 && fdsMax <= fdsWarm;
    const bool passed = sum.countMismatches == 0 && flat && recovered &&
                        sum.screens.rfind("title, rules, controls, playing", 0) == 0;
    std::printf("soak: %s\n", passed ? "passed" : "FAILED");
    return passed ? 0 : 1;
}

// The start-up steps of the game one by one, to find where the time to the first frame goes.
// The first frame is drawn in its parts, each finished before the next starts, so that the
// rasteriser's share of each shows in its own line.
// Each step also counts the page faults it took (the process's own and its GL threads'): on a
// machine where a fault is dear, fresh memory is much of a step's time.
long PageFaults() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

// The step timer: each lap prints the time and page faults since the one before.
struct StartupClock {
    Clock::time_point start, t;
    long startFaults, faults;
    const char* prefix = "";

    StartupClock() : start(Clock::now()), t(start), startFaults(PageFaults()), faults(startFaults) {}
    void Lap(const char* what) {
        const Clock::time_point now = Clock::now();
        const long nowFaults = PageFaults();
        std::printf("startup: %-44s %7.1f ms, %6ld page faults\n", (std::string(prefix) + what).c_str(),
                    Seconds(t, now) * 1e3, nowFaults - faults);
        t = now;
        faults = nowFaults;
    }
    void FinishedLap(const char* what) {
        glFinish();
        Lap(what);
    }
};
StartupClock* gStartupClock = nullptr;

// The scene's steps, each finished; before the title's sprite, its picture's decode and upload.
void SceneStepDone(const char* step) {
    gStartupClock->FinishedLap(step);
    if (std::strcmp(step, "cubes") == 0 && gHud && gGameState != Playing) {
        if (gHud->titleTexture) platform::GetTextureGLName(gHud->titleTexture);
        gStartupClock->FinishedLap("title picture (decode, upload)");
    }
}

int StartupPhases() {
    StartupClock clock;
    gStartupClock = &clock;
    auto lap = [&](const char* what) { clock.Lap(what); };
    // As the game's main: the ground model's read started ahead.
    ReadModelAhead(NativePath(kGroundModelPath));
    lap("ground model read ahead");
    CreatePhysicsWorld();
    lap("physics world");
    InitSound();
    lap("sound");
    gApp = new SDLApp();
    lap("window and device");
    static PreparedInput input;
    gInput = &input;
    gStats = new Stats();
    // The statistics font: its file, then the font with the sprite and text program, the
    // process's first (from its kept binary, or else its first GLSL compilation).
    AddFontResourceW(L"res\\ProFontWindows.ttf");
    lap("statistics: font file");
    InitStats(gStats);
    lap("statistics: font, sprite and text program");
    D3DXCreateEffectFromResourceW(gDevice, nullptr, MAKEINTRESOURCE(kEffectResourceId), nullptr, nullptr,
                                  D3DXSHADER_DEBUG, nullptr, &gEffect, nullptr);
    lap("effect");
    // The scene's own set-up and first frame, timed step by step.
    clock.prefix = "scene: ";
    for (unsigned i = 0; i < kSceneInitStepCount; ++i) {
        kSceneInitSteps[i].run();
        SceneStepDone(kSceneInitSteps[i].name);
    }
    const Clock::time_point frameStart = clock.t;
    const long frameFaults = clock.faults;
    clock.prefix = "first frame: ";
    RenderFrameOn(
        gDevice,
        [] {
            gStartupClock->FinishedLap("clear");
            for (unsigned i = 0; i < kSceneRenderStepCount; ++i) {
                kSceneRenderSteps[i].run();
                SceneStepDone(kSceneRenderSteps[i].name);
            }
        },
        ResetSceneDevice);
    clock.FinishedLap("present");
    std::printf("startup: %-44s %7.1f ms, %6ld page faults\n", "first frame", Seconds(frameStart, clock.t) * 1e3,
                clock.faults - frameFaults);
    std::printf("startup: %-44s %7.1f ms, %6ld page faults\n", "total", Seconds(clock.start, clock.t) * 1e3,
                clock.faults - clock.startFaults);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--idle-window") == 0) return IdleWindow();
    if (argc > 2 && std::strcmp(argv[1], "--peak-rss") == 0) {
        std::printf("%s\n", PeakResidentKb(static_cast<pid_t>(std::atol(argv[2]))).c_str());
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--startup-phases") == 0) return StartupPhases();
    const bool cheapestLoop = argc > 2 && std::strcmp(argv[1], "--cheapest-loop") == 0;
    bool frames = true, updates = true;
    double soakSeconds = 0;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--updates-only") == 0) frames = false;
        if (std::strcmp(argv[i], "--frames-only") == 0) updates = false;
        if (std::strcmp(argv[i], "--soak") == 0 && i + 1 < argc) soakSeconds = std::atof(argv[++i]);
    }
    setenv("ALSOFT_DRIVERS", "null", 0);

    CreatePhysicsWorld();
    InitSound();
    gApp = new SDLApp();
    // The soak plays through SDL's own input; the benchmarks set theirs by hand.
    static PreparedInput input;
    gInput = &input;
    if (soakSeconds > 0) gInput = new SDLInput();
    gStats = new Stats();
    InitStats(gStats);
    if (gDevice) {
        D3DXCreateEffectFromResourceW(gDevice, nullptr, MAKEINTRESOURCE(kEffectResourceId), nullptr, nullptr,
                                      D3DXSHADER_DEBUG, nullptr, &gEffect, nullptr);
    } else {
        std::fprintf(stderr, "bench: no device (no display?); frames are not measured\n");
        frames = false;
    }
    SceneInit();
    if (gDevice) {
        AddRow("OpenGL", std::string(reinterpret_cast<const char*>(glGetString(GL_RENDERER))) + ", " +
                             reinterpret_cast<const char*>(glGetString(GL_VERSION)));
    }

    if (cheapestLoop) {
        const unsigned n = static_cast<unsigned>(std::atoi(argv[2]));
        return n >= 3 && n <= 9 ? CheapestLoop(n) : 2;
    }
    if (soakSeconds > 0) {
        if (!gDevice) return 1;
        const int status = Soak(soakSeconds, static_cast<unsigned>(std::time(nullptr)));
        SceneShutdown();
        alutExit();
        return status;
    }

    for (unsigned n : {3u, 6u, 9u}) {
        for (Phase phase : {PhasePlay, PhaseRelease, PhaseCollapse}) {
            if (updates) BenchUpdates(n, phase);
        }
    }
    if (frames) {
        for (unsigned n : {3u, 6u, 9u}) BenchFrames(n, Playing, "play+stats", true);
        BenchFrames(9, GameOver, "game-over screen+stats", false);
        for (unsigned n : {3u, 6u, 9u}) BenchLoopParts(n);
    }
    AddOutsideRows();
    PrintTable();

    SceneShutdown();
    alutExit();
    ReleaseStats(gStats);
    delete gStats;
    gStats = nullptr;
    gInput = nullptr;
    delete gApp;
    gApp = nullptr;
    DestroyPhysicsWorld();
    return 0;
}
