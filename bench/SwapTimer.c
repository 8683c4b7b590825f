/* SwapTimer.c -- a preloaded library timing a program's frames swap to swap, from outside it.
 *
 * LD_PRELOAD=swap_timer.so with GAME_SWAP_LOG=<file>: on SIGUSR1 it starts timing
 * SDL_GL_SwapBuffers, and after GAME_SWAP_FRAMES intervals (default 300) writes one line a
 * frame, "<ms since the swap before> <ms inside the swap>", to <file>.tmp and renames it to
 * <file>, so that a reader never sees half of it. The timing stops there; the program runs on.
 * A last line, "cpu <main> <others>", gives the CPU time a frame (ms) of the program's main
 * thread and of all its other threads (the rasteriser's among them) over the same frames: a
 * figure the machine's other load disturbs far less than the wall clock.
 * The first swap of all makes an empty <file>.shown: the program has a window and presents.
 * GAME_SWAP_TIME=<seconds> also makes time() answer that fixed value, so that two programs
 * seeding their random colours from the clock draw the same ones. */
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum { kMaxFrames = 100000 };

static volatile sig_atomic_t gArmed = 0;
static const char* gLog = NULL;
static int gFrames = 300;
static int gTaken = -1; /* swaps timed so far; -1 before the first, kMaxFrames + 1 when done */
static double gEnd[kMaxFrames + 1], gInside[kMaxFrames + 1];
static double gMainStart = 0, gOthersStart = 0;
static int gFixedTime = 0;
static time_t gTime = 0;

static double NowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* The CPU time so far (ms) of the main thread and of the others, from the scheduler's figures. */
static void CpuMs(double* mainMs, double* othersMs) {
    *mainMs = *othersMs = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks) return;
    const long self = (long)getpid();
    struct dirent* entry;
    while ((entry = readdir(tasks))) {
        if (entry->d_name[0] == '.') continue;
        char path[300];
        snprintf(path, sizeof path, "/proc/self/task/%s/schedstat", entry->d_name);
        FILE* in = fopen(path, "r");
        unsigned long long ns = 0;
        if (!in) continue;
        if (fscanf(in, "%llu", &ns) == 1) *(atol(entry->d_name) == self ? mainMs : othersMs) += ns / 1e6;
        fclose(in);
    }
    closedir(tasks);
}

static void Arm(int signal) {
    (void)signal;
    gArmed = 1;
}

__attribute__((constructor)) static void Start(void) {
    const char* fixed = getenv("GAME_SWAP_TIME");
    if (fixed && *fixed) {
        gFixedTime = 1;
        gTime = (time_t)atoll(fixed);
    }
    gLog = getenv("GAME_SWAP_LOG");
    if (!gLog || !*gLog) {
        gLog = NULL;
        return;
    }
    const char* frames = getenv("GAME_SWAP_FRAMES");
    if (frames && atoi(frames) > 0) gFrames = atoi(frames) < kMaxFrames ? atoi(frames) : kMaxFrames;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = Arm;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, NULL);
}

static void Write(void) {
    char tmp[4096];
    if (snprintf(tmp, sizeof tmp, "%s.tmp", gLog) >= (int)sizeof tmp) return;
    FILE* out = fopen(tmp, "w");
    if (!out) return;
    for (int i = 1; i <= gFrames; ++i) fprintf(out, "%.4f %.4f\n", gEnd[i] - gEnd[i - 1], gInside[i]);
    double mainMs, othersMs;
    CpuMs(&mainMs, &othersMs);
    fprintf(out, "cpu %.4f %.4f\n", (mainMs - gMainStart) / gFrames, (othersMs - gOthersStart) / gFrames);
    if (fclose(out) == 0) rename(tmp, gLog);
}

time_t time(time_t* out) {
    time_t now;
    if (gFixedTime) {
        now = gTime;
    } else {
        struct timespec t;
        clock_gettime(CLOCK_REALTIME, &t);
        now = t.tv_sec;
    }
    if (out) *out = now;
    return now;
}

void SDL_GL_SwapBuffers(void) {
    static void (*real)(void) = NULL;
    if (!real) real = (void (*)(void))dlsym(RTLD_NEXT, "SDL_GL_SwapBuffers");
    const double begin = NowMs();
    if (real) real();
    if (!gLog) return;
    static int shown = 0;
    if (!shown) {
        char path[4096];
        FILE* mark = snprintf(path, sizeof path, "%s.shown", gLog) < (int)sizeof path ? fopen(path, "w") : NULL;
        if (mark) fclose(mark);
        shown = 1;
    }
    if (!gArmed || gTaken > gFrames) return;
    const double end = NowMs();
    ++gTaken;
    if (gTaken == 0) CpuMs(&gMainStart, &gOthersStart);
    gEnd[gTaken] = end;
    gInside[gTaken] = end - begin;
    if (gTaken == gFrames) {
        Write();
        gTaken = gFrames + 1;
    }
}
