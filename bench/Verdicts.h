// Verdicts.h -- the benchmark table's rows and the rules that give each its verdict.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// One row of the table: what, the figure, the goal and whether it is met.
struct Row {
    std::string what;
    std::string figure;
    std::string goal;
    std::string verdict;
};

// The verdict of a row whose figure was not measured, or whose yardstick drew another picture.
extern const char* const kNoVerdict;

// A yardstick's frame stands for the game's only when at least this share of its pixels
// (outside the statistics text) is the game's: all but the two pulsing cubes, which the
// yardsticks draw as they stood (up to 1.3% of the window at N=3). Another shell size, screen or
// colouring differs by far more.
constexpr double kSamePicture = 0.98;

// The share of pixels two pictures of the given width agree on within one step a channel, outside
// the top-left corner given; 0 when their sizes differ or they are empty.
double SamePixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width,
                  int cornerRight, int cornerBottom);

std::string Format(const char* format, double a, double b = 0, double c = 0, double d = 0);
double Median(std::vector<double> values);

// A ratio against its goal as the table prints it, to two decimals: 1.154 shows as 1.15 and meets
// a goal of 1.15.
bool WithinGoal(double ratio, double goal);

// A figure handed over as text (the environment, a file): true with the value when the whole text
// is one positive finite number; false for nothing, an empty text, zero or anything else.
bool ReadFigure(const char* text, double* value);

// The peak resident set (VmHWM, KiB) of a live process, as text; empty when the process has ended
// (a zombie has no memory lines) or its status cannot be read.
std::string PeakResidentKb(pid_t pid);

// The frame through the layer against the cheapest loop drawing the same picture in one process;
// same is the share of the cheapest frame's pixels that are the game's.
Row CheapestFrameRow(const std::string& what, double layerMs, double cheapestMs, double same);

// The frame through the layer against the same draws one by one in plain GL: the game merges
// them, so this shows what merging saves, against no goal.
Row OneByOneRow(const std::string& what, double layerMs, double plainMs);

// The real game's frames and the cheapest loop's, each a program of its own timed swap to swap
// from outside, in pairs of runs one right after the other: each run's median frame, and the
// share of the loop's picture that is the game's. The ratio is the median of the pairs' ratios,
// so that a machine whose load drifts between pairs weighs on both sides of each alike.
struct LoopRuns {
    std::vector<double> game, cheapest;  // pair i: game[i] and cheapest[i], ms
    double same = -1;                    // below 0: not compared
    // The CPU time a frame (ms) of each program's main thread and of its other threads (llvmpipe's
    // rasteriser), a pair a line; shown beside the wall clock, not judged.
    std::vector<double> gameMain, gameOthers, cheapestMain, cheapestOthers;
};
Row RealLoopRow(unsigned n, const LoopRuns& runs);

// Reads the lines tools/bench.sh writes for the real loop ("pair N game-ms cheapest-ms", "same N
// share", "cpu N game-main game-others cheapest-main cheapest-others") into runs[N] for N = 3..9;
// a line of any other shape is left out and counted.
// Returns the number of lines left out.
int ReadLoopRuns(const char* path, LoopRuns (&runs)[10]);

Row StartupRow(const char* gameMs, const char* emptyMs);
Row ColdStartupRow(const char* gameMs, const char* emptyMs);
Row MemoryRow(const char* peakKb, const char* emptyWindowKb);
