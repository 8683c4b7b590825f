// Win32Test.cpp -- the thread's message queue, the clock and sleep, and bounded wide printing.
#include <gtest/gtest.h>

#include <cwchar>
#include <string>

#include "Win32.h"

namespace {

// Tests the platform's Win32 layer: the thread message queue through PostQuitMessage and
// PeekMessageW, timeGetTime against Sleep, and swprintf_s cut to a fixed buffer. DrainQueue
// removes every pending message so each queue test starts from an empty queue, and a quit left by
// an earlier test is not read as this one's.
void DrainQueue() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    }
}

TEST(Win32QueueTest, PostedQuitReachesThePumpOnceWithItsExitCode) {
    DrainQueue();
    // The second round shows that the first quit was taken off and that a new one carries its own
    // code.
    for (int code : {0, 3}) {
        PostQuitMessage(code);
        PostQuitMessage(code);  // posting again still gives one message
        MSG msg = {};
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(msg.wParam, static_cast<WPARAM>(code));
        EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    }
}

TEST(Win32QueueTest, EmptyQueueLeavesTheRecordUntouched) {
    DrainQueue();
    MSG msg = {};
    msg.message = 0x1234;
    msg.wParam = 77;
    msg.lParam = -5;
    msg.time = 99;
    EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, 0x1234u);
    EXPECT_EQ(msg.wParam, 77u);
    EXPECT_EQ(msg.lParam, -5);
    EXPECT_EQ(msg.time, 99u);
}

TEST(Win32ClockTest, SleepPausesAtLeastItsMillisecondsOnTheClock) {
    const DWORD before = timeGetTime();
    Sleep(20);
    // DWORD subtraction still gives the elapsed time if the clock wraps between the two reads.
    const DWORD elapsed = timeGetTime() - before;
    EXPECT_GE(elapsed, 20u);
    EXPECT_LT(elapsed, 1000u);
}

TEST(Win32PrintTest, OverlongOutputIsCutAndTerminated) {
    const struct {
        const wchar_t* format;
        const char* argument;
        const wchar_t* expected;
    } cases[] = {
        {L"%s-%d", "abc", L"abc-42"},
        {L"%s-%d", "abcdefghij", L"abcdefg"},
        {L"%s", "abcdefg", L"abcdefg"},
    };
    for (const auto& c : cases) {
        wchar_t buffer[8];
        // Prefilling with X shows that a terminator is written: without one, the wstring would
        // pick up X characters.
        std::wmemset(buffer, L'X', 8);
        // Eight wide characters hold at most seven plus the terminator, so "abcdefghij-42" is cut
        // to "abcdefg" and "abcdefg" fits exactly.
        swprintf_s(buffer, 8, c.format, c.argument, 42);
        EXPECT_EQ(std::wstring(buffer), std::wstring(c.expected));
    }
}

}  // namespace
