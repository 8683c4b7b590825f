// FuzzScriptTest.cpp -- tools/fuzz.sh's verdicts, the script run on stand-in targets that crash, fail or pass.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// A stand-in for a libFuzzer target, named after a real one so that the script finds its seeds.
// FuzzPng crashes on an input, then writes a second file; FuzzFont fails and writes none; any
// other passes. Each prints the statistics libFuzzer ends with.
const char kStandIn[] = R"(#!/bin/sh
prefix=
for a; do
  case $a in
    -artifact_prefix=*) prefix=${a#-artifact_prefix=} ;;
    -runs=0) exit 0 ;;
  esac
done
echo "stat::number_of_executed_units: 7"
echo "stat::new_units_added: 2"
echo "stat::peak_rss_mb: 30"
case $(basename "$0") in
  FuzzPng)
    echo named >"${prefix}crash-named"
    echo "artifact_prefix='$prefix'; Test unit written to ${prefix}crash-named"
    echo second >"${prefix}slow-unit-second"
    echo "artifact_prefix='$prefix'; Test unit written to ${prefix}slow-unit-second"
    exit 1 ;;
  FuzzFont)
    echo "==1== ERROR: libFuzzer: out-of-memory"
    exit 1 ;;
esac
)";

class FuzzScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/game-fuzz-script-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        scratch = pattern;
        ASSERT_EQ(mkdir((scratch + "/targets").c_str(), 0755), 0);
        const std::string standIn = scratch + "/targets/stand-in";
        std::ofstream(standIn) << kStandIn;
        ASSERT_EQ(chmod(standIn.c_str(), 0755), 0);
        for (const char* name : {"FuzzPng", "FuzzFont", "FuzzEffect"})
            ASSERT_EQ(symlink("stand-in", (scratch + "/targets/" + name).c_str()), 0);
    }
    void TearDown() override {
        if (!scratch.empty()) std::system(("rm -rf '" + scratch + "'").c_str());
    }

    // The script's exit status for a one-second run of the targets; its output in `output`.
    int Fuzz(const std::string& targets) {
        const std::string command = "GAME_FUZZ_BUILD_DIR='" + scratch + "/build' GAME_FUZZ_TARGET_DIR='" + scratch +
                                    "/targets' " GAME_SOURCE_DIR "/tools/fuzz.sh 1 " + targets + " 2>&1";
        FILE* fuzz = popen(command.c_str(), "r");
        if (!fuzz) return -1;
        char line[1024];
        while (std::fgets(line, sizeof line, fuzz)) output += line;
        const int status = pclose(fuzz);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string Finding(const std::string& target, const std::string& name) const {
        std::ifstream file(scratch + "/build/findings/" + target + "/" + name);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    static int Count(const std::string& text, const std::string& part) {
        int count = 0;
        for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
        return count;
    }

    std::string scratch;
    std::string output;
};

// Every file a failing target wrote under findings/ stays there as a finding, the one it
// crashed on first as much as the last, and the run fails naming them.
TEST_F(FuzzScriptTest, ACrashingTargetFailsTheRunAndEveryFileItWroteStaysAFinding) {
    EXPECT_EQ(Fuzz("FuzzPng"), 1) << output;
    EXPECT_EQ(Finding("FuzzPng", "crash-named"), "named\n") << output;
    EXPECT_EQ(Finding("FuzzPng", "slow-unit-second"), "second\n") << output;
    const std::string findings = scratch + "/build/findings/FuzzPng/";
    EXPECT_NE(output.find("!! FuzzPng: a fault of ours (exit status 1): " + findings + "crash-named " + findings +
                          "slow-unit-second;"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("\nfuzz: FAILED: FuzzPng;"), std::string::npos) << output;
}

// A target that fails without writing an input is named as failed, with its statistics, and
// the targets after it still run.
TEST_F(FuzzScriptTest, ATargetFailingWithoutAnInputIsNamedAndTheLaterTargetsStillRun) {
    EXPECT_EQ(Fuzz("FuzzFont FuzzEffect"), 1) << output;
    EXPECT_NE(output.find("!! FuzzFont: a fault of ours (exit status 1): no input written;"), std::string::npos)
        << output;
    EXPECT_NE(output.find("== FuzzEffect: 1s\n   no fault of ours\n"), std::string::npos) << output;
    EXPECT_EQ(Count(output, "   runs 7, new inputs 2, peak RSS 30 MB\n"), 2) << output;
    EXPECT_NE(output.find("\nfuzz: FAILED: FuzzFont;"), std::string::npos) << output;
}

// Targets that pass make a run that passes.
TEST_F(FuzzScriptTest, PassingTargetsPass) {
    EXPECT_EQ(Fuzz("FuzzEffect"), 0) << output;
    EXPECT_NE(output.find("\nfuzz: passed: FuzzEffect\n"), std::string::npos) << output;
}

}  // namespace
