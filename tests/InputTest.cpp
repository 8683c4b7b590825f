// InputTest.cpp -- SDLInput against real SDL events: XTest key and button edges, deltas, wheel and quit.
#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>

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
        Open(0, 0);
    }
    void TearDown() override {
        delete input;
        input = nullptr;
        unsetenv("SDL_VIDEO_WINDOW_POS");
        while (QuitPosted()) {
        }
    }

    // SDL started again with its window at the point of the screen, and a new SDLInput on it.
    void Open(int x, int y) {
        delete input;
        input = nullptr;
        setenv("SDL_VIDEO_WINDOW_POS", (std::to_string(x) + "," + std::to_string(y)).c_str(), 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        ASSERT_NE(SDL_SetVideoMode(1280, 800, 0, SDL_SWSURFACE), nullptr) << SDL_GetError();
        left = x;
        top = y;
        input = new SDLInput();
        while (QuitPosted()) {
        }
    }
    // Moved without a window manager, as automation does.
    void Move(int x, int y) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_EQ(SDL_GetWMInfo(&info), 1);
        Xdo("windowmove --sync " + std::to_string(info.info.x11.wmwindow) + " " + std::to_string(x) + " " +
            std::to_string(y));
        left = x;
        top = y;
    }
    // Places of the window on the screen; each test that reads the pointer runs at each.
    struct Place {
        const char* name;
        int x, y;
        bool moved;  // there after the start, rather than started there
    };
    static constexpr Place kPlaces[] = {{"at the corner", 0, 0, false},
                                        {"started at 300,150", 300, 150, false},
                                        {"moved to 420,260", 420, 260, true}};
    // The window at the place and the pointer at a point of it, seen there; false on a failure.
    bool PlacedWithThePointerAt(const Place& place, int x, int y) {
        if (place.moved) {
            Move(place.x, place.y);
        } else {
            Open(place.x, place.y);
        }
        if (!HasFatalFailure()) MoveTo(x, y);
        return !HasFatalFailure();
    }
    // The pointer to a point of the window, in window pixels, once the input reads it there.
    void MoveTo(int x, int y) {
        Xdo("mousemove " + std::to_string(left + x) + " " + std::to_string(top + y));
        ASSERT_TRUE(PollUntil([&] { return input->GetMouseX() == float(x) && input->GetMouseY() == float(y); }));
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
    int left = 0, top = 0;  // the window's place on the screen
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

TEST_F(SDLInputSerialTest, MouseDeltasAreBetweenTheLastTwoPollsWhereverTheWindowStands) {
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        if (!PlacedWithThePointerAt(place, 640, 400)) return;
        input->PollInput();
        EXPECT_EQ(input->GetMouseDeltaX(), 0.0f);
        Xdo("mousemove " + std::to_string(left + 643) + " " + std::to_string(top + 398));
        ASSERT_TRUE(PollUntil([&] { return input->GetMouseX() != 640.0f; }));
        EXPECT_EQ(input->GetMouseX(), 643.0f);
        EXPECT_EQ(input->GetMouseY(), 398.0f);
        EXPECT_EQ(input->GetMouseDeltaX(), 3.0f);
        EXPECT_EQ(input->GetMouseDeltaY(), -2.0f);
        input->PollInput();
        EXPECT_EQ(input->GetMouseDeltaX(), 0.0f);
        EXPECT_EQ(input->GetMouseDeltaY(), 0.0f);
    }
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

// The warp at the start puts the pointer at the window's centre, wherever the window stands.
TEST_F(SDLInputSerialTest, AnInputMadeWithTheMouseAwayMeasuresFromTheCentre) {
    for (const Place& place : kPlaces) {
        SCOPED_TRACE(place.name);
        if (!PlacedWithThePointerAt(place, 100, 100)) return;
        SDLInput* fresh = new SDLInput();
        EXPECT_EQ(fresh->GetMouseX(), 640.0f);
        EXPECT_EQ(fresh->GetMouseY(), 400.0f);
        // Where the server has the pointer: the window's centre on the screen.
        Window root = 0, child = 0;
        int screenX = 0, screenY = 0, x = 0, y = 0;
        unsigned int buttons = 0;
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_EQ(SDL_GetWMInfo(&info), 1);
        ASSERT_TRUE(XQueryPointer(info.info.x11.display, info.info.x11.window, &root, &child, &screenX, &screenY, &x,
                                  &y, &buttons));
        EXPECT_EQ(screenX, left + 640);
        EXPECT_EQ(screenY, top + 400);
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
        delete fresh;  // shuts SDL down
        // SDL started again where the window stood, as the fixture's input ends it once more.
        Open(left, top);
    }
}

}  // namespace
