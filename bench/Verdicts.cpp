// Verdicts.cpp -- the benchmark table's rows and the rules that give each its verdict.
#include "Verdicts.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Builds the benchmark table's rows from measured figures: each row function formats its figure
// text through Format and gives "met" or "MISSED" only when every figure it needs was read as a
// positive number and, for the frame rows, the two pictures agree; otherwise the row keeps
// kNoVerdict, or an empty verdict for rows that only report. ReadFigure vets each figure passed as
// text, ReadLoopRuns gathers the real-loop runs by board dimension from a file, and Median and
// WithinGoal turn runs into the ratio that is judged.
const char* const kNoVerdict = "NONE: see figure";

// Always hands snprintf four doubles; formats may use fewer, and the rest are ignored. Callers
// pass counts as doubles, hence %.0f for them. Text past 255 characters is cut off.
std::string Format(const char* format, double a, double b, double c, double d) {
    char text[256];
    std::snprintf(text, sizeof text, format, a, b, c, d);
    return text;
}

// The share, from 0 to 1, of pixels whose three low bytes each differ by at most 1 between the two
// images, skipping the top-left rectangle cornerRight wide and cornerBottom tall; mismatched
// sizes, empty images or a width that does not divide the size give 0.
double SamePixels(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b, int width,
                  int cornerRight, int cornerBottom) {
    if (a.size() != b.size() || a.empty() || width <= 0 || a.size() % std::size_t(width)) return 0;
    std::size_t same = 0, compared = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Pixel i sits in column i % width and row i / width: with width 1280, i = 1285 is column
        // 5, row 1, and is skipped only if both fall inside the corner.
        if (int(i % std::size_t(width)) < cornerRight && int(i / std::size_t(width)) < cornerBottom) continue;
        ++compared;
        bool close = true;
        for (int shift = 0; shift < 24; shift += 8) {
            const int d = int((a[i] >> shift) & 0xFF) - int((b[i] >> shift) & 0xFF);
            close = close && d >= -1 && d <= 1;
        }
        same += close;
    }
    // A corner covering the whole image leaves nothing compared and gives 0.
    return compared ? double(same) / double(compared) : 0;
}

// Sorts a copy; with an even count it takes the upper middle value, so {1, 2, 3, 4} gives 3.
double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Judges the ratio as printed to two decimals, so 1.154 reads as 1.15 and meets a 1.15 goal while
// 1.156 reads as 1.16 and misses; the 1e-9 absorbs the binary error in 1.15 itself.
bool WithinGoal(double ratio, double goal) { return std::atof(Format("%.2f", ratio).c_str()) <= goal + 1e-9; }

// Accepts only a whole text that is one positive finite number, trailing spaces and newlines
// allowed: "12 ms", "0" and "inf" fail, and *value is left alone on failure.
bool ReadFigure(const char* text, double* value) {
    if (!text || !*text) return false;
    char* end = nullptr;
    errno = 0;
    const double v = std::strtod(text, &end);
    while (end && (*end == ' ' || *end == '\n')) ++end;
    if (errno || end == text || *end || !std::isfinite(v) || v <= 0) return false;
    *value = v;
    return true;
}

// The process's peak resident size in kB (the VmHWM line), rounded to whole kB as text; empty if
// the file cannot be opened or has no such line.
std::string PeakResidentKb(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/status", static_cast<long>(pid));
    FILE* status = std::fopen(path, "r");
    if (!status) return "";
    char line[256];
    std::string kb;
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, "VmHWM:", 6) == 0) kb = Format("%.0f", std::strtod(line + 6, nullptr));
    }
    std::fclose(status);
    return kb;
}

namespace {

// The frame's share as the table prints it, and whether it says the two pictures are the same.
std::string SameText(double same) { return Format("%.2f%% of its pixels as the game's", same * 100); }
bool SamePicture(double same) { return same >= kSamePicture; }

}  // namespace

// A NaN timing also fails the test below and reads as not measured. Example: 2.3 ms against 2.0 ms
// is 1.15x and meets the goal, if the pictures agree.
Row CheapestFrameRow(const std::string& what, double layerMs, double cheapestMs, double same) {
    Row row{what, "", "<= 1.15x cheapest, same picture", kNoVerdict};
    if (!(layerMs > 0 && cheapestMs > 0)) {
        row.figure = "not measured";
        return row;
    }
    const double ratio = layerMs / cheapestMs;
    row.figure = Format("instanced, into the window: median %.2f ms; the game's frame = %.2fx; ", cheapestMs, ratio) +
                 "outside the text " + SameText(same);
    // A different picture withholds the verdict whatever the ratio.
    if (!SamePicture(same)) {
        row.figure += Format(": another picture (needs %.1f%%), no verdict", kSamePicture * 100);
        return row;
    }
    row.verdict = WithinGoal(ratio, 1.15) ? "met" : "MISSED";
    return row;
}

// Reports only: the verdict stays empty.
Row OneByOneRow(const std::string& what, double layerMs, double plainMs) {
    Row row{what, "", "reported: what merging saves", ""};
    row.figure = layerMs > 0 && plainMs > 0
                     ? Format("the layer's draws one by one in plain GL (the game merges them): %.2f ms; the game's "
                              "frame = %.2fx",
                              plainMs, layerMs / plainMs)
                     : "not measured";
    return row;
}

// Judges the median of run-by-run ratios, paired by index up to the shorter list, not the ratio of
// the medians: game {10, 12} against cheapest {9, 10} gives 1.11 and 1.20, and the upper middle,
// 1.20, is judged.
Row RealLoopRow(unsigned n, const LoopRuns& runs) {
    Row row{Format("frame N=%.0f, play+stats, real loop", n), "", "<= 1.15x cheapest loop, same picture", kNoVerdict};
    if (runs.game.empty() || runs.cheapest.empty()) {
        row.figure = Format("not measured: %.0f runs of the game, %.0f of the cheapest loop timed", runs.game.size(),
                            runs.cheapest.size());
        return row;
    }
    std::vector<double> ratios;
    for (std::size_t i = 0; i < runs.game.size() && i < runs.cheapest.size(); ++i)
        ratios.push_back(runs.game[i] / runs.cheapest[i]);
    const double ratio = Median(ratios);
    // Called only on lists already known not to be empty.
    auto range = [](const std::vector<double>& v) {
        return Format("%.2f-%.2f", *std::min_element(v.begin(), v.end()), *std::max_element(v.begin(), v.end()));
    };
    row.figure = Format("exec'd, swap to swap, %.0f runs each: game median %.2f ms (", ratios.size(),
                        Median(runs.game)) +
                 range(runs.game) + Format("), cheapest loop %.2f ms (", Median(runs.cheapest)) + range(runs.cheapest) +
                 "); run by run " + range(ratios) + Format("x, median %.2fx; ", ratio);
    if (!runs.gameMain.empty()) {
        row.figure += Format("CPU a frame: the game's main thread %.2f ms, its others %.2f; the loop's %.2f and %.2f; ",
                             Median(runs.gameMain), Median(runs.gameOthers), Median(runs.cheapestMain),
                             Median(runs.cheapestOthers));
    }
    // A negative share means the pictures were not compared.
    if (runs.same < 0) {
        row.figure += "pictures not compared, no verdict";
        return row;
    }
    row.figure += "outside the text " + SameText(runs.same);
    if (!SamePicture(runs.same)) {
        row.figure += Format(": another picture (needs %.1f%%), no verdict", kSamePicture * 100);
        return row;
    }
    row.verdict = WithinGoal(ratio, 1.15) ? "met" : "MISSED";
    return row;
}

// Reads lines "pair n game cheapest", "cpu n gameMain gameOthers cheapestMain cheapestOthers" and
// "same n share" for n from 3 to 9 into runs[n], and returns how many lines fit none of them; a
// file that cannot be opened gives 0.
int ReadLoopRuns(const char* path, LoopRuns (&runs)[10]) {
    FILE* in = path && *path ? std::fopen(path, "r") : nullptr;
    if (!in) return 0;
    int skipped = 0;
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        char kind[16], first[64], second[64], third[64], fourth[64], extra[2];
        unsigned n = 0;
        // The extra field turns a line with a trailing word into one more field, so it matches no
        // kind and is skipped.
        const int fields =
            std::sscanf(line, "%15s %u %63s %63s %63s %63s %1s", kind, &n, first, second, third, fourth, extra);
        double a = 0, b = 0, c = 0, d = 0;
        char tail = 0;
        if (fields == 6 && n >= 3 && n <= 9 && std::strcmp(kind, "cpu") == 0 && ReadFigure(first, &a) &&
            ReadFigure(second, &b) && ReadFigure(third, &c) && ReadFigure(fourth, &d)) {
            runs[n].gameMain.push_back(a);
            runs[n].gameOthers.push_back(b);
            runs[n].cheapestMain.push_back(c);
            runs[n].cheapestOthers.push_back(d);
        } else if (fields == 4 && n >= 3 && n <= 9 && std::strcmp(kind, "pair") == 0 && ReadFigure(first, &a) &&
            ReadFigure(second, &b)) {
            runs[n].game.push_back(a);
            runs[n].cheapest.push_back(b);
        } else if (fields == 3 && n >= 3 && n <= 9 && std::strcmp(kind, "same") == 0 &&
                   std::sscanf(first, "%lf%c", &a, &tail) == 1 && a >= 0 && a <= 1) {
            // A share may be 0: nothing alike.
            runs[n].same = a;
        } else {
            ++skipped;
        }
    }
    std::fclose(in);
    return skipped;
}

// Goal 1.30x: 650 ms against 500 ms is exactly 1.30x and meets it.
Row StartupRow(const char* gameMs, const char* emptyMs) {
    Row row{"start-up, N=4 K=3, caches warm", "", "<= 1.30x empty window", kNoVerdict};
    double game = 0, empty = 0;
    if (!ReadFigure(gameMs, &game) || !ReadFigure(emptyMs, &empty)) {
        row.figure = "not measured: tools/bench.sh times the game and the empty window from outside";
        return row;
    }
    const double ratio = game / empty;
    row.figure = Format("exec to first presented frame: median of 5 %.0f ms; empty window on the same libraries %.0f ms "
                        "= %.2fx",
                        game, empty, ratio);
    row.verdict = WithinGoal(ratio, 1.3) ? "met" : "MISSED";
    return row;
}

// Reports only; the figure stays "not measured" unless both timings read.
Row ColdStartupRow(const char* gameMs, const char* emptyMs) {
    Row row{"start-up, N=4 K=3, caches cold", "not measured", "reported", ""};
    double game = 0, empty = 0;
    if (ReadFigure(gameMs, &game) && ReadFigure(emptyMs, &empty)) {
        row.figure = Format("MESA_SHADER_CACHE_DISABLE=true, no program binaries kept: median of 5 %.0f ms; empty "
                            "window %.0f ms = %.2fx",
                            game, empty, game / empty);
    }
    return row;
}

// Converts kB to MiB and judges the game's own share: a 180000 kB peak over a 120000 kB empty
// window is 175.8 - 117.2 = 58.6 MiB, within the 64 MiB that meets the goal.
Row MemoryRow(const char* peakKb, const char* emptyWindowKb) {
    Row row{"memory, N=4 K=3", "", "a few tens of MiB beyond the libraries", kNoVerdict};
    double peak = 0, base = 0;
    const bool havePeak = ReadFigure(peakKb, &peak), haveBase = ReadFigure(emptyWindowKb, &base);
    if (!havePeak || !haveBase) {
        row.figure = std::string("not measured: ") +
                     (!havePeak ? "the game's peak RSS was not read (it ended before, or was not run)"
                                : "the empty window's peak RSS was not read");
        return row;
    }
    const double game = peak / 1024.0, libraries = base / 1024.0;
    row.figure = Format("peak RSS %.1f MiB; an empty window with the same libraries %.1f MiB; the game's own %.1f MiB",
                        game, libraries, game - libraries);
    row.verdict = game - libraries <= 64 ? "met" : "MISSED";
    return row;
}
