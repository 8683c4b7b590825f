// SoundTest.cpp -- audio start-up without its file or its device, and the diagnostic line.
#include <gtest/gtest.h>

#include <AL/alut.h>
#include <locale.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "App/Sound.h"
#include "DebugPrint.h"

namespace {

TEST(DebugPrintTest, FormatsWideTextAndCutsItAt4095Characters) {
    const std::wstring longText(5000, L'x');
    const struct {
        const char* name;
        std::string expected;
        void (*print)(const std::wstring&);
    } cases[] = {
        {"narrow %s", "No Error 7\n", [](const std::wstring&) { DebugPrint(L"%s %d\n", "No Error", 7); }},
        {"narrow UTF-8 %s", "caf\xc3\xa9 \xe2\x82\xac\n", [](const std::wstring&) { DebugPrint(L"%s\n", "caf\xc3\xa9 \xe2\x82\xac"); }},
        {"narrow not UTF-8", "path %s\n", [](const std::wstring&) { DebugPrint(L"path %s\n", "caf\xe9"); }},
        {"wide %ls", "\xc3\xa9t\xc3\xa9\n", [](const std::wstring&) { DebugPrint(L"%ls\n", L"\u00e9t\u00e9"); }},
        {"exactly full", std::string(4095, 'x'), [](const std::wstring& t) { DebugPrint(L"%ls", t.substr(0, 4095).c_str()); }},
        {"too long", std::string(4095, 'x'), [](const std::wstring& t) { DebugPrint(L"%ls\n", t.c_str()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const locale_t before = uselocale(static_cast<locale_t>(0));
        testing::internal::CaptureStderr();
        c.print(longText);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
        EXPECT_EQ(uselocale(static_cast<locale_t>(0)), before) << "the thread's locale is put back";
    }
}

// Each case starts audio in a fresh process, from a directory without res, so that the
// device choice of OpenAL is made anew; the statement's stderr is what is matched.
class InitSoundTest : public ::testing::Test {
protected:
    static void StartWithout(const char* drivers) {
        setenv("ALSOFT_DRIVERS", drivers, 1);
        setenv("ALSOFT_LOGLEVEL", "0", 1);
        if (chdir("/") != 0) std::exit(2);
        InitSound();
        alutExit();
        std::exit(0);
    }
};

// A sound cut within its data chunk is named as one whose chunks are not whole, before ALUT
// (not started here) is asked to read it.
TEST(SoundFileTest, ASoundCutWithinItsDataIsNamedBeforeALUTReadsIt) {
    std::ifstream in("res/CubeSelect.wav", std::ios::binary);
    const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(whole.size(), 64u);
    const std::string path = testing::TempDir() + "cut-within-data.wav";
    std::ofstream(path, std::ios::binary) << whole.substr(0, whole.size() - 10);
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadSoundFile(path.c_str()), ALuint(AL_NONE));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "game: cannot decode " + path + " (not a WAV file whose chunks are whole)\n");
    std::remove(path.c_str());
}

const char* const kNoTestFile =
    "^game: cannot open res/test_stereo.wav \\(No such file or directory\\) from the working directory /\n";

TEST_F(InitSoundTest, WithoutTheTestFileStartUpCompletesNamingIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartWithout("null"), testing::ExitedWithCode(0), std::string(kNoTestFile) + "$");
}

TEST_F(InitSoundTest, WithoutAnAudioDeviceStartUpCompletesWithOneLineMore) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StartWithout("no-such-driver"), testing::ExitedWithCode(0), std::string(kNoTestFile) + "[^\n]+\n$");
}

}  // namespace
