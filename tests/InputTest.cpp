// InputTest.cpp -- SDLInput against real SDL events: XTest key and button edges, deltas, wheel and quit.
#include <gtest/gtest.h>

#include <SDL/SDL.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "App/Input.h"
#include "App/SDLInput.h"
#include "Win32.h"

namespace {

TEST(InputCodeTest, CodesMapToTheirKeysAndButtons) {
    const struct {
        InputCode code;
        int sdl;
    } cases[] = {
        {KeyLeftAlt, 308}, {MouseLeft, 1}, {MouseRight, 3}, {MouseMiddle, 2}, {KeySpace, 32},  {KeyA, 'a'},
        {KeyD, 'd'},       {KeyW, 'w'},    {KeyS, 's'},     {KeyQ, 'q'},      {KeyE, 'e'},     {MouseLeft2, 1},
        {MouseRight2, 3},  {KeyF, 'f'},    {KeyG, 'g'},     {KeyC, 'c'},      {KeyS2, 's'},    {Key1, '1'},
        {Key2, '2'},       {Key3, '3'},    {KeyEquals, '='}, {KeyMinus, '-'}, {Key0, '0'},     {Key9, '9'},
        {KeyR, 'r'},       {KeyP, 'p'},    {KeyO, 'o'},     {KeyL, 'l'},      {KeyI, 'i'},
    };
    ASSERT_EQ(sizeof(cases) / sizeof(cases[0]), kLastInputCode + 1);
    for (const auto& c : cases) {
        EXPECT_EQ(ToSDLCode(c.code), c.sdl) << "code " << c.code;
    }
}

bool QuitPosted() {
    MSG msg = {};
    msg.message = WM_NULL;
    return PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && msg.message == WM_QUIT;
}

// Runs xdotool against the test's X display.
void Xdo(const std::string& args) {
    const std::string command = "xdotool " + args;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A plain 1280x800 SDL window at the screen's origin with a real SDLInput on it. The
// SDLInput's destructor shuts SDL down, as in the game.
class SDLInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no X display";
        if (SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "SDL video is held by another test in this process";
        setenv("SDL_VIDEO_WINDOW_POS", "0,0", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(1280, 800, 0, SDL_SWSURFACE), nullptr) << SDL_GetError();
        input = new SDLInput();
        while (QuitPosted()) {
        }
    }
    void TearDown() override {
        delete input;
        input = nullptr;
        while (QuitPosted()) {
        }
    }

    // Polls until the condition holds after a poll; false after about two seconds.
    bool PollUntil(const std::function<bool()>& condition) {
        for (int i = 0; i < 200; ++i) {
            input->PollInput();
            if (condition()) return true;
            SDL_Delay(10);
        }
        return false;
    }

    void PushWheel(Uint8 button) {
        SDL_Event event = {};
        event.type = SDL_MOUSEBUTTONDOWN;
        event.button.button = button;
        event.button.state = SDL_PRESSED;
        event.button.x = 640;
        event.button.y = 400;
        ASSERT_EQ(SDL_PushEvent(&event), 0);
    }

    SDLInput* input = nullptr;
};

// The fixture's tests drive the shared X pointer and keyboard and must not overlap.
using SDLInputSerialTest = SDLInputTest;

TEST_F(SDLInputTest, WheelEventsGiveOneStepPerPoll) {
    const struct {
        const char* name;
        std::vector<Uint8> events;
        float wheel;
    } cases[] = {
        {"three ups", {SDL_BUTTON_WHEELUP, SDL_BUTTON_WHEELUP, SDL_BUTTON_WHEELUP}, 50.0f},
        {"one down", {SDL_BUTTON_WHEELDOWN}, -50.0f},
        {"up and down", {SDL_BUTTON_WHEELDOWN, SDL_BUTTON_WHEELUP}, 50.0f},
        {"a plain button", {SDL_BUTTON_MIDDLE}, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (Uint8 button : c.events) PushWheel(button);
        input->PollInput();
        EXPECT_EQ(input->GetMouseWheel(), c.wheel);
        input->PollInput();
        EXPECT_EQ(input->GetMouseWheel(), 0.0f);
    }
}

TEST_F(SDLInputTest, QuitEventEndsThePollAndLeavesLaterEventsQueued) {
    SDL_Event quit = {};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 0);
    PushWheel(SDL_BUTTON_WHEELUP);

    input->PollInput();
    EXPECT_TRUE(QuitPosted());
    EXPECT_EQ(input->GetMouseWheel(), 0.0f);

    input->PollInput();
    EXPECT_FALSE(QuitPosted());
    EXPECT_EQ(input->GetMouseWheel(), 50.0f);
}

// X reports a wheel notch as a press and a release of button 4; SDL's button state shows
// it down in between, which must not count as a second step.
TEST_F(SDLInputSerialTest, AWheelNotchHeldFiftyMillisecondsIsOneStep) {
    Xdo("mousemove 640 400");
    ASSERT_TRUE(PollUntil([&] { return input->GetMouseX() == 640.0f; }));
    Xdo("mousedown 4 sleep 0.05 mouseup 4 &");
    int steps = 0;
    for (int i = 0; i < 400; ++i) {
        input->PollInput();
        steps += input->GetMouseWheel() != 0.0f;
        SDL_Delay(1);
    }
    EXPECT_EQ(steps, 1);
}

TEST_F(SDLInputSerialTest, KeyHeldIsPressedOnlyAtTheFirstPoll) {
    // The first code and the last of the table, and one between.
    const struct {
        const char* key;
        InputCode code;
        InputCode other;
    } cases[] = {{"Alt_L", KeyLeftAlt, KeyA}, {"a", KeyA, KeyD}, {"i", KeyI, KeyA}};
    Xdo("mousemove 640 400");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        Xdo(std::string("keydown ") + c.key);
        ASSERT_TRUE(PollUntil([&] { return input->IsKeyDown(c.code); }));
        EXPECT_TRUE(input->IsKeyPressed(c.code));
        for (int i = 0; i < 5; ++i) {
            SDL_Delay(10);
            input->PollInput();
            EXPECT_TRUE(input->IsKeyDown(c.code));
            EXPECT_FALSE(input->IsKeyPressed(c.code));
            EXPECT_FALSE(input->IsKeyDown(c.other));
        }
        Xdo(std::string("keyup ") + c.key);
        ASSERT_TRUE(PollUntil([&] { return !input->IsKeyDown(c.code); }));
        EXPECT_FALSE(input->IsKeyPressed(c.code));
    }
}

TEST_F(SDLInputSerialTest, ButtonHeldGivesOnePressAndOneRelease) {
    const struct {
        const char* name;
        const char* button;
        InputCode code;
        InputCode twin;
    } cases[] = {
        {"right", "3", MouseRight, MouseRight2},
        {"left", "1", MouseLeft, MouseLeft2},
    };
    Xdo("mousemove 640 400");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The twin code answers as the code at every poll.
        auto agree = [&] {
            EXPECT_EQ(input->IsButtonDown(c.code), input->IsButtonDown(c.twin));
            EXPECT_EQ(input->IsButtonPressed(c.code), input->IsButtonPressed(c.twin));
            EXPECT_EQ(input->IsButtonReleased(c.code), input->IsButtonReleased(c.twin));
        };
        Xdo(std::string("mousedown ") + c.button);
        ASSERT_TRUE(PollUntil([&] { return input->IsButtonDown(c.code); }));
        EXPECT_TRUE(input->IsButtonPressed(c.code));
        agree();
        for (int i = 0; i < 5; ++i) {
            SDL_Delay(20);
            input->PollInput();
            EXPECT_TRUE(input->IsButtonDown(c.code));
            EXPECT_FALSE(input->IsButtonPressed(c.code));
            EXPECT_FALSE(input->IsButtonReleased(c.code));
            agree();
            // Codes past the table, and the codes of keys, name no button, whatever is held.
            for (InputCode key : {KeyLeftAlt, KeyA, KeySpace}) EXPECT_FALSE(input->IsButtonDown(key));
            for (InputCode outside : {29u, 64u, 0xFFFFFFFFu}) {
                EXPECT_FALSE(input->IsButtonDown(outside));
                EXPECT_FALSE(input->IsButtonPressed(outside));
                EXPECT_FALSE(input->IsButtonReleased(outside));
                EXPECT_FALSE(input->IsKeyDown(outside));
                EXPECT_FALSE(input->IsKeyPressed(outside));
            }
        }
        Xdo(std::string("mouseup ") + c.button);
        ASSERT_TRUE(PollUntil([&] { return !input->IsButtonDown(c.code); }));
        EXPECT_TRUE(input->IsButtonReleased(c.code));
        agree();
        input->PollInput();
        EXPECT_FALSE(input->IsButtonReleased(c.code));
        agree();
    }
}

TEST_F(SDLInputSerialTest, MouseDeltasAreBetweenTheLastTwoPolls) {
    Xdo("mousemove 640 400");
    ASSERT_TRUE(PollUntil([&] { return input->GetMouseX() == 640.0f && input->GetMouseY() == 400.0f; }));
    input->PollInput();
    EXPECT_EQ(input->GetMouseDeltaX(), 0.0f);
    Xdo("mousemove 643 398");
    ASSERT_TRUE(PollUntil([&] { return input->GetMouseX() != 640.0f; }));
    EXPECT_EQ(input->GetMouseX(), 643.0f);
    EXPECT_EQ(input->GetMouseY(), 398.0f);
    EXPECT_EQ(input->GetMouseDeltaX(), 3.0f);
    EXPECT_EQ(input->GetMouseDeltaY(), -2.0f);
    input->PollInput();
    EXPECT_EQ(input->GetMouseDeltaX(), 0.0f);
    EXPECT_EQ(input->GetMouseDeltaY(), 0.0f);
}

TEST_F(SDLInputSerialTest, HeldEscapePostsAQuitAtEveryPoll) {
    Xdo("mousemove 640 400");
    Xdo("keydown Escape");
    ASSERT_TRUE(PollUntil([&] { return QuitPosted(); }));
    for (int i = 0; i < 3; ++i) {
        input->PollInput();
        EXPECT_TRUE(QuitPosted()) << "poll " << i;
    }
    Xdo("keyup Escape");
    ASSERT_TRUE(PollUntil([&] { return !QuitPosted(); }));
    input->PollInput();
    EXPECT_FALSE(QuitPosted());
}

TEST_F(SDLInputSerialTest, AnInputMadeWithTheMouseAwayMeasuresFromTheCentre) {
    Xdo("mousemove 100 100");
    ASSERT_TRUE(PollUntil([&] { return input->GetMouseX() == 100.0f && input->GetMouseY() == 100.0f; }));
    SDLInput* fresh = new SDLInput();
    EXPECT_EQ(fresh->GetMouseX(), 640.0f);
    EXPECT_EQ(fresh->GetMouseY(), 400.0f);
    // Nothing held, pressed or released, before its first poll and at it.
    for (int poll = 0; poll < 2; ++poll) {
        SCOPED_TRACE(poll ? "first poll" : "before any poll");
        for (InputCode button : {MouseLeft, MouseRight, MouseMiddle}) {
            EXPECT_FALSE(fresh->IsButtonDown(button));
            EXPECT_FALSE(fresh->IsButtonPressed(button));
            EXPECT_FALSE(fresh->IsButtonReleased(button));
        }
        EXPECT_EQ(fresh->GetMouseDeltaX(), 0.0f);
        EXPECT_EQ(fresh->GetMouseDeltaY(), 0.0f);
        fresh->PollInput();
    }
    delete fresh;  // shuts SDL down, as the fixture's input does again
}

}  // namespace
