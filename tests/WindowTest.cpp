// WindowTest.cpp -- the game window on a desktop: resized, minimised and restored, hidden and shown.
#include <gtest/gtest.h>

#include <SDL/SDL.h>
#include <SDL/SDL_syswm.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "App/App.h"
#include "App/SDLApp.h"
#include "App/SDLInput.h"
#include "Graphics/Effect.h"
#include "Graphics/Mesh.h"
#include "GameRun.h"
#include "GraphicsFixture.h"
#include "DeviceWindow.h"
#include "PlatformTesting.h"

namespace {

// ---- The device in this process, its window on a private display of its own ----

// The window is resized and read off the screen, so it shows on a display that nothing else
// uses, large enough for a 1600x1000 window. SDL video opens once per process: run alone
// (as ctest does), the fixture has it to itself.
class WindowSerialTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (SDL_WasInit(SDL_INIT_VIDEO)) GTEST_SKIP() << "SDL video is already open in this process";
        for (const char* tool : {"Xvfb", "xdotool", "import"}) {
            if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                GTEST_SKIP() << tool << " is not installed";
            }
        }
        if (!display.Start("1920x1200x24")) GTEST_SKIP() << "Xvfb did not start";
        const char* shared = std::getenv("DISPLAY");
        sharedDisplay = shared ? shared : "";
        setenv("DISPLAY", display.name.c_str(), 1);
        setenv("SDL_VIDEO_WINDOW_POS", "0,0", 1);
        ASSERT_TRUE(OpenGraphics());
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        ASSERT_EQ(SDL_GetWMInfo(&info), 1);
        window = std::to_string(info.info.x11.wmwindow);
        mesh = new Mesh(gDevice, CubeMeshData, gEffect);
    }
    void TearDown() override {
        if (mesh) DeleteMesh(mesh);
        if (gApp) CloseGraphics();
        if (!sharedDisplay.empty()) setenv("DISPLAY", sharedDisplay.c_str(), 1);
        unsetenv("SDL_VIDEO_WINDOW_POS");
    }

    // As a window manager does: the top-level window alone changes size. Done once the
    // device has taken in the server's notice of the new size.
    void Resize(int width, int height) {
        ASSERT_EQ(std::system(("xdotool windowsize --sync " + window + " " + std::to_string(width) + " " +
                               std::to_string(height)).c_str()), 0);
        ASSERT_TRUE(PresentUntil([&] {
            const platform::DeviceWindow* watch = platform::DeviceWindow::Followed();
            return watch && watch->Width() == width && watch->Height() == height;
        })) << "the device never saw the window at " << width << "x" << height;
    }

    // Presents plain white frames until the condition holds after one; false after ten seconds.
    static bool PresentUntil(const std::function<bool()>& condition) {
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        do {
            gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
            gDevice->Present(nullptr, nullptr, nullptr, nullptr);
            if (condition()) return true;
            SleepMs(10);
        } while (Clock::now() < deadline);
        return false;
    }

    // What the window shows, as the X server has it: rows top to bottom, pixels 0xFFRRGGBB.
    std::vector<std::uint32_t> WindowPicture(int width, int height) {
        const std::string path = "/tmp/window-test-" + std::to_string(getpid()) + ".rgb";
        std::vector<std::uint32_t> pixels;
        if (std::system(("import -window " + window + " -depth 8 rgb:" + path).c_str()) != 0) return pixels;
        const std::string bytes = Slurp(path);
        std::remove(path.c_str());
        if (bytes.size() != std::size_t(width) * std::size_t(height) * 3) return pixels;
        for (std::size_t i = 0; i < bytes.size(); i += 3) {
            pixels.push_back(0xFF000000u | std::uint32_t(std::uint8_t(bytes[i])) << 16 |
                             std::uint32_t(std::uint8_t(bytes[i + 1])) << 8 | std::uint8_t(bytes[i + 2]));
        }
        return pixels;
    }

    // Blocks of 80x80 in colours that differ from each neighbour in every channel.
    static D3DCOLOR BlockColor(LONG x, LONG y) {
        const DWORD r = DWORD(x / 80 * 16), g = DWORD(y / 80 * 25), b = (x / 80 + y / 80) % 2 ? 255 : 40;
        return D3DCOLOR_ARGB(255, r, g, b);
    }
    static void DrawBlocks() {
        for (LONG y = 0; y < 800; y += 80) {
            for (LONG x = 0; x < 1280; x += 80) {
                const D3DRECT block = {x, y, x + 80, y + 80};
                gDevice->Clear(1, &block, D3DCLEAR_TARGET, BlockColor(x, y), 1.0f, 0);
            }
        }
    }

    // Three cubes turned and overlapping in depth, drawn through the effect.
    void DrawCubes() {
        D3DXMATRIX view, projection;
        const D3DXVECTOR3 eye(0, 0, -4), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixLookAtLH(&view, &eye, &at, &up);
        D3DXMatrixPerspectiveFovLH(&projection, 0.785398f, 1280.0f / 800.0f, 0.1f, 100.0f);
        gDevice->SetTransform(D3DTS_VIEW, &view);
        gDevice->SetTransform(D3DTS_PROJECTION, &projection);
        gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF4C4C4C, 1.0f, 0);
        gDevice->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
        gDevice->BeginScene();
        for (int i = 0; i < 3; ++i) {
            D3DXMATRIX turn, move, world;
            D3DXMatrixRotationYawPitchRoll(&turn, 0.4f * float(i + 1), 0.3f * float(i), 0.2f);
            D3DXMatrixTranslation(&move, 0.45f * float(i - 1), 0.1f * float(i - 1), 0.3f * float(i));
            D3DXMatrixMultiply(&world, &turn, &move);
            DrawMesh(mesh, &world);
        }
        gDevice->EndScene();
    }

    // The back buffer of a frame drawn once the window has the size, after a few plain white
    // frames for GL to take the window's new size.
    std::vector<std::uint32_t> FrameAt(int width, int height, const std::function<void()>& draw) {
        Resize(width, height);
        for (int i = 0; i < 3; ++i) {
            gDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
            EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        }
        draw();
        return ReadBack();
    }

    PrivateDisplay display;
    std::string sharedDisplay;
    std::string window;
    Mesh* mesh = nullptr;
};

// The back buffer sampled as a linear filter does at the centre of a window pixel.
std::uint32_t Scaled(const std::vector<std::uint32_t>& back, int x, int y, int width, int height) {
    const float u = std::min(std::max((float(x) + 0.5f) * 1280.0f / float(width) - 0.5f, 0.0f), 1279.0f);
    const float v = std::min(std::max((float(y) + 0.5f) * 800.0f / float(height) - 0.5f, 0.0f), 799.0f);
    const int x0 = int(u), y0 = int(v), x1 = std::min(x0 + 1, 1279), y1 = std::min(y0 + 1, 799);
    const float fx = u - float(x0), fy = v - float(y0);
    std::uint32_t out = 0xFF000000u;
    for (int shift = 0; shift <= 16; shift += 8) {
        auto c = [&](int px, int py) { return float((back[std::size_t(py) * 1280 + std::size_t(px)] >> shift) & 0xFF); };
        const float top = c(x0, y0) * (1 - fx) + c(x1, y0) * fx;
        const float bottom = c(x0, y1) * (1 - fx) + c(x1, y1) * fx;
        out |= std::uint32_t(top * (1 - fy) + bottom * fy + 0.5f) << shift;
    }
    return out;
}

int ChannelDistance(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        most = std::max(most, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
    }
    return most;
}

TEST_F(WindowSerialTest, PresentFillsTheWindowWithTheWholeBackBufferAtAnySize) {
    const struct {
        int width, height;
        int tolerance;  // a channel's rounding in the filter; none when nothing is scaled
    } sizes[] = {// from the size before: both sides, both sides, the width alone, the height alone twice
                 {640, 400, 3}, {1600, 1000, 3}, {1280, 1000, 3}, {1280, 640, 3}, {1280, 800, 0}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const std::vector<std::uint32_t> back = FrameAt(size.width, size.height, DrawBlocks);
        ASSERT_EQ(back.size(), 1280u * 800u);
        for (LONG y = 0; y < 800; y += 40) {
            for (LONG x = 0; x < 1280; x += 40) ASSERT_EQ(back[std::size_t(y) * 1280 + std::size_t(x)], BlockColor(x, y));
        }
        ASSERT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        const std::vector<std::uint32_t> shown = WindowPicture(size.width, size.height);
        ASSERT_EQ(shown.size(), std::size_t(size.width) * std::size_t(size.height));
        int wrong = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const std::uint32_t expected = Scaled(back, x, y, size.width, size.height);
                wrong += ChannelDistance(shown[std::size_t(y) * std::size_t(size.width) + std::size_t(x)], expected) >
                         size.tolerance;
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

// Unmapped, the window takes no frame: the device is lost until the window is mapped again,
// and then waits for its reset, after which the window shows frames again.
TEST_F(WindowSerialTest, WhileItsWindowIsUnmappedTheDeviceIsLost) {
    ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    ASSERT_EQ(std::system(("xdotool windowunmap --sync " + window).c_str()), 0);
    ASSERT_TRUE(PresentUntil([] { return gDevice->TestCooperativeLevel() == D3DERR_DEVICELOST; }));
    EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    ASSERT_EQ(std::system(("xdotool windowmap --sync " + window).c_str()), 0);
    ASSERT_TRUE(PresentUntil([] { return gDevice->TestCooperativeLevel() == D3DERR_DEVICENOTRESET; }));
    DeleteMesh(mesh);
    mesh = nullptr;
    gEffect->OnLostDevice();
    gApp->ResetDevice();
    gEffect->OnResetDevice();
    ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK);
    const std::vector<std::uint32_t> back = FrameAt(1280, 800, DrawBlocks);
    ASSERT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    EXPECT_TRUE(WindowPicture(1280, 800) == back);
}

// The pointer and its deltas in back-buffer pixels: the client area maps over the back buffer
// per axis, wherever the window stands on the screen. A window made smaller under a still
// pointer leaves SDL with a position outside it, which is read as the nearest pixel of the
// client area; a window moved under a still pointer puts another pixel under it.
TEST_F(WindowSerialTest, ThePointerIsReadInBackBufferPixelsAtAnyWindowSizeAndPlace) {
    SDLInput* input = new SDLInput();
    EXPECT_EQ(input->GetMouseX(), 640.0f);
    EXPECT_EQ(input->GetMouseY(), 400.0f);
    struct Point {
        int x, y;
    };
    const struct {
        int width, height;
        Point place;               // of the window on the screen
        std::vector<Point> moves;  // of the pointer, in window pixels; none for a still pointer
        bool held;                 // button 3 down from the first move to the last
        float x, y;
    } cases[] = {
        {1280, 800, {0, 0}, {{1000, 700}}, false, 1000, 700},
        {640, 400, {0, 0}, {}, false, 1278, 798},
        {640, 400, {0, 0}, {{160, 300}}, false, 320, 600},
        {1000, 900, {0, 0}, {{250, 675}}, false, 320, 600},
        {1000, 900, {0, 0}, {{999, 799}}, false, 1278.72f, 710.22f},
        {1000, 900, {0, 0}, {{0, 0}}, false, 0, 0},
        // Back at the size of the video mode after a smaller one: the whole window is reached.
        {640, 400, {0, 0}, {{600, 380}}, false, 1200, 760},
        {1280, 800, {0, 0}, {{1270, 790}}, false, 1270, 790},
        // Moved while a button is held, which the server reports to SDL's connection alone.
        {1280, 800, {0, 0}, {{1100, 700}, {1200, 780}}, true, 1200, 780},
        // Away from the screen's corner, at sizes and held as above.
        {1280, 800, {300, 150}, {{1000, 700}}, false, 1000, 700},
        {640, 400, {500, 300}, {{160, 300}}, false, 320, 600},
        {1000, 900, {300, 150}, {{250, 675}}, false, 320, 600},
        {1000, 900, {300, 150}, {{0, 0}}, false, 0, 0},
        {1280, 800, {300, 150}, {{1100, 700}, {1200, 780}}, true, 1200, 780},
        // Moved under the still pointer, which stood at 1500,930 on the screen.
        {1280, 800, {400, 200}, {}, false, 1100, 730},
        {1280, 800, {0, 0}, {}, false, 1279, 799},
    };
    Point place = {0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " at " + std::to_string(c.place.x) +
                     "," + std::to_string(c.place.y) +
                     (c.moves.empty() ? "" : ", pointer to " + std::to_string(c.moves.back().x) + "," +
                                                 std::to_string(c.moves.back().y)));
        Resize(c.width, c.height);
        if (HasFatalFailure()) break;
        if (c.place.x != place.x || c.place.y != place.y) {
            ASSERT_EQ(std::system(("xdotool windowmove --sync " + window + " " + std::to_string(c.place.x) + " " +
                                   std::to_string(c.place.y)).c_str()), 0);
            place = c.place;
        }
        // The device takes in the new size and place first.
        ASSERT_TRUE(PresentUntil([] { return true; }));
        if (!c.moves.empty()) {
            input->PollInput();
            std::string command = "xdotool";
            for (std::size_t i = 0; i < c.moves.size(); ++i) {
                command += " mousemove --sync " + std::to_string(place.x + c.moves[i].x) + " " +
                           std::to_string(place.y + c.moves[i].y);
                if (c.held && i == 0) command += " mousedown 3";
            }
            if (c.held) command += " mouseup 3";
            ASSERT_EQ(std::system(command.c_str()), 0);
        }
        const float fromX = input->GetMouseX(), fromY = input->GetMouseY();
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        do {
            gDevice->Present(nullptr, nullptr, nullptr, nullptr);
            input->PollInput();
            if (std::abs(input->GetMouseX() - c.x) < 0.01f && std::abs(input->GetMouseY() - c.y) < 0.01f) break;
            SleepMs(10);
        } while (Clock::now() < deadline);
        EXPECT_NEAR(input->GetMouseX(), c.x, 0.01f);
        EXPECT_NEAR(input->GetMouseY(), c.y, 0.01f);
        // The deltas of the poll that saw the change carry the whole of it.
        EXPECT_NEAR(input->GetMouseDeltaX(), c.x - fromX, 0.01f);
        EXPECT_NEAR(input->GetMouseDeltaY(), c.y - fromY, 0.01f);
    }
    delete input;  // shuts SDL down, as in the game, before the device goes
}

// The window can vanish before its notice is read: the X errors that name it are notices too.
// The process goes on, the device stays lost and SDL is sent a quit, as by a close box.
TEST_F(WindowSerialTest, ErrorsNamingAVanishedWindowAreNotices) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWMInfo(&info), 1);
    // The window GL draws into, destroyed alone: no notice reaches the frame the device follows.
    ASSERT_EQ(std::system(("xdotool windowclose " + std::to_string(info.info.x11.window)).c_str()), 0);
    // Frames into it fail on SDL's connection, which the device takes as the window gone.
    ASSERT_TRUE(PresentUntil([&] {
        XSync(info.info.x11.display, False);
        SDL_Event event;
        SDL_PumpEvents();
        return SDL_PeepEvents(&event, 1, SDL_PEEKEVENT, SDL_QUITMASK) == 1;
    }));
    EXPECT_EQ(gDevice->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // SDL shuts down first, as in the game, while the device still follows the window.
    DeleteMesh(mesh);
    mesh = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// A watch opened on a window that is gone, the frame with what it holds or the drawable
// alone, follows nothing.
TEST_F(WindowSerialTest, AWatchOfAVanishedWindowFollowsNothing) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    ASSERT_EQ(SDL_GetWMInfo(&info), 1);
    // The drawable first: destroying the frame takes the drawable with it.
    for (const Window gone : {info.info.x11.window, info.info.x11.wmwindow}) {
        SCOPED_TRACE(gone == info.info.x11.window ? "the drawable" : "the frame");
        ASSERT_EQ(std::system(("xdotool windowclose " + std::to_string(gone)).c_str()), 0);
        platform::DeviceWindow late;
        EXPECT_FALSE(late.Open());
        EXPECT_EQ(platform::DeviceWindow::Followed(), nullptr);
    }
    // No watch is left to take the errors of SDL's shutdown as notices: they are let pass.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    DeleteMesh(mesh);
    mesh = nullptr;
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

// The descriptors the process holds open.
int OpenDescriptors() {
    int count = 0;
    if (DIR* fds = opendir("/proc/self/fd")) {
        while (readdir(fds)) ++count;
        closedir(fds);
    }
    return count;
}

// A watch closed, or opened again, leaves only its one connection of its own open.
TEST_F(WindowSerialTest, AWatchHoldsOneConnectionWhileOpen) {
    const int before = OpenDescriptors();
    {
        platform::DeviceWindow watch;
        for (int i = 0; i < 3; ++i) {
            ASSERT_TRUE(watch.Open());
            EXPECT_EQ(OpenDescriptors(), before + 1);
        }
        watch.Close();
        EXPECT_EQ(OpenDescriptors(), before);
        ASSERT_TRUE(watch.Open());
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// A watch, opened again while SDL goes on, knows the pointer at once and then follows it as
// SDL's connection reads its events, the device's watch in place before it or not.
TEST_F(WindowSerialTest, AWatchOpenedAgainFollowsThePointer) {
    platform::DeviceWindow watch;
    for (const char* spot : {"300 200", "500 100", "700 300"}) {
        SCOPED_TRACE(spot);
        ASSERT_EQ(std::system((std::string("xdotool mousemove --sync ") + spot).c_str()), 0);
        ASSERT_TRUE(watch.Open());
        int x = -1, y = -1;
        EXPECT_TRUE(watch.Pointer(&x, &y));
        EXPECT_EQ(std::to_string(x) + " " + std::to_string(y), spot);
        ASSERT_EQ(std::system("xdotool mousemove --sync 20 10"), 0);
        const auto deadline = Clock::now() + std::chrono::seconds(10);
        while ((!watch.Pointer(&x, &y) || x != 20 || y != 10) && Clock::now() < deadline) {
            SDL_PumpEvents();
            SleepMs(10);
        }
        EXPECT_EQ(x, 20);
        EXPECT_EQ(y, 10);
        EXPECT_TRUE(watch.DrawableOrigin(&x, &y) && x == 0 && y == 0) << x << "," << y;
    }
}

TEST_F(WindowSerialTest, TheWindowsOwnBufferAndTheOffScreenOneHoldTheSamePicture) {
    const auto draw = [this] { DrawCubes(); };
    const std::vector<std::uint32_t> direct = FrameAt(1280, 800, draw);
    ASSERT_TRUE(platform::DrawsIntoTheWindow(gDevice));
    EXPECT_FALSE(platform::HoldsOffScreenBuffers(gDevice)) << "made though the window takes the frame";
    const std::vector<std::uint32_t> offScreen = FrameAt(640, 400, draw);
    ASSERT_FALSE(platform::DrawsIntoTheWindow(gDevice));
    ASSERT_EQ(direct.size(), offScreen.size());
    EXPECT_TRUE(direct == offScreen);
    // Something was drawn: the cubes' black frames on the grey.
    EXPECT_GT(std::count(direct.begin(), direct.end(), 0xFF000000u), 1000);
}

// ---- The game executable under a window manager, and without one ----

bool IsClearGrey(int r, int g, int b) { return r == 76 && g == 76 && b == 76; }
bool IsOrange(int r, int g, int b) { return r > 200 && g > 60 && g < 150 && b < 60; }
// The cubes' colours, lit or in shade, against the grey, the black borders and the ground.
bool IsVivid(std::uint32_t p) {
    const int r = int(p >> 16 & 0xFF), g = int(p >> 8 & 0xFF), b = int(p & 0xFF);
    return std::max(r, std::max(g, b)) - std::min(r, std::min(g, b)) > 40 && std::max(r, std::max(g, b)) > 50;
}

// A point of the back buffer.
struct Spot {
    float x, y;
};

// The centre of a cube of the front face in the back buffer, seen from the starting camera
// (eye 150 from the middle, 45-degree field of view, aspect 1.6): cube centres at -30, -10,
// 10 and 30, the face 110 from the eye.
Spot FrontCube(int row, int col) {
    const float reach = 110.0f * std::tan(0.7853982f / 2);
    return {640.0f + 640.0f * (-30.0f + 20.0f * float(col)) / (reach * 1.6f),
            400.0f - 400.0f * (30.0f - 20.0f * float(row)) / reach};
}

// The statistics stand in the back buffer's top-left corner.
bool InStatsCorner(Spot s) { return s.x < 400.0f && s.y < 200.0f; }

class GameWindowSerialTest : public GameRun {
protected:
    // Room for the window and its frame; the window starts away from the screen's corner.
    GameWindowSerialTest() {
        screen = "1920x1200x24";
        windowPosition = "300,150";
    }

    // The title shows the same picture: at most one pixel in fifty changed (the shell pulses).
    static bool SamePicture(const Picture& a, const Picture& b) {
        int changed = 0;
        for (std::size_t i = 0; i < a.pixels.size(); ++i) changed += ChannelDistance(a.pixels[i], b.pixels[i]) > 30;
        return a.pixels.size() == b.pixels.size() && changed < int(a.pixels.size() / 50);
    }

    bool Viewable() {
        return XOutput("xdotool search --onlyvisible --pid " + std::to_string(gamePid) + " 2>/dev/null")
                   .find(window) != std::string::npos;
    }

    // The game started and showing its title, once two pictures in a row agree.
    Picture StartAtTheTitle() {
        MoveTo(640, 400);
        StartGame(true);
        Picture last;
        if (HasFatalFailure()) return last;
        MoveTo(640, 400);
        return WaitForScreen("hide-title", [&](const Picture& p) {
            const bool settled = SamePicture(last, p);
            last = p;
            return settled;
        });
    }

    // From the title through the rules and the controls into play. A press counts once the
    // game has seen the release before it, so the same key or button is pressed again only
    // after the game has shown that it took a press of another one.
    void StartPlaying() {
        const Picture title = StartAtTheTitle();
        if (HasFatalFailure()) return;
        const Picture rules = KeyUntil("space", "play-rules", [&](const Picture& p) { return !SamePicture(title, p); });
        HoldUntil("mousedown 1", "mouseup 1", "play-controls", [&](const Picture& p) { return !SamePicture(rules, p); });
        // In play no picture covers the middle: the clear grey shows about the shell.
        KeyUntil("space", "play-shell", [](const Picture& p) { return p.Count(128, 0, 1152, 800, IsClearGrey) > 30000; });
    }

    // The window pixel over a point of the back buffer, as Present stretches the one over the other.
    int WindowX(float x) const { return int(x * float(windowWidth) / 1280.0f); }
    int WindowY(float y) const { return int(y * float(windowHeight) / 800.0f); }
    void MoveOver(Spot s) { MoveTo(WindowX(s.x), WindowY(s.y)); }

    // Whether most of the pixels about the spot differ between the two pictures of the window.
    bool Differs(const Picture& a, const Picture& b, Spot s) const {
        const int cx = WindowX(s.x), cy = WindowY(s.y);
        int differing = 0;
        for (int y = cy - 3; y <= cy + 3; ++y) {
            for (int x = cx - 3; x <= cx + 3; ++x) {
                // A highlight lifts two channels by a fifth; a cube in shade shows a third of that.
                const std::uint32_t pa = a.At(x, y), pb = b.At(x, y);
                int distance = 0;
                for (int shift = 0; shift <= 16; shift += 8) distance += std::abs(int(pa >> shift & 0xFF) - int(pb >> shift & 0xFF));
                differing += distance > 25;
            }
        }
        return differing > 24;
    }

    bool StatsShow(const Picture& p) const {
        // The text's share of the corner, whatever the scale.
        const double orange = p.Count(0, 0, WindowX(400), WindowY(200), IsOrange);
        return orange / (double(windowWidth) * windowHeight) > 150.0 / (1280.0 * 800.0);
    }

    // Waits until the game has taken in every input sent so far: S toggles the statistics,
    // and their change shows once the game has read the key, behind everything before it.
    Picture SyncWithTheGame(const std::string& name) {
        statsShown = !statsShown;
        return KeyUntil("s", name, [&](const Picture& p) { return StatsShow(p) == statsShown; });
    }

    // The same for a turned camera, with a key of its own: R recolours the shell in place.
    Picture Reshuffle(const std::string& name, const Picture& before, int beforeWidth, int beforeHeight) {
        return KeyUntil("r", name, [&](const Picture& p) {
            return ShareChanged(before, beforeWidth, beforeHeight, p, windowWidth, windowHeight, Recoloured) > 0.05;
        });
    }

    // Hides the window and leaves the game waiting for it a while.
    void Hide(const std::string& command) {
        ASSERT_EQ(X("xdotool " + command + " " + window), 0);
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Viewable() && Clock::now() < deadline) SleepMs(50);
        ASSERT_FALSE(Viewable());
        SleepMs(700);
    }

    // Hidden and shown again, the game shows the same picture, takes keys and still quits
    // cleanly on Esc.
    void HideAndShow(const std::string& hide, const std::string& show) {
        const Picture title = StartAtTheTitle();
        if (HasFatalFailure()) return;
        Hide(hide);
        if (HasFatalFailure()) return;
        ASSERT_EQ(X("xdotool " + show + " " + window), 0);
        if (windowManager) X("xdotool windowactivate " + window);
        MoveTo(640, 400);
        WaitForScreen("hide-restored", [&](const Picture& p) { return SamePicture(title, p); });

        // Space leaves the title for the rules.
        KeyUntil("space", "hide-rules", [&](const Picture& p) { return !SamePicture(title, p); });

        X("xdotool keydown Escape");
        const int status = WaitForExit(30);
        X("xdotool keyup Escape");
        EXPECT_EQ(status, 0) << Slurp(scratch + "/stderr.txt");
    }

    // At each size and place, a click on a cube of the front face selects that cube and no
    // other; a second click on it puts it back.
    void ClickPicksTheCubeUnderThePointer() {
        StartPlaying();
        if (HasFatalFailure()) return;
        enum Place { kStays, kMoved, kMovedUnderThePointer };
        const struct {
            int width, height;
            int row, col;  // away from the middle, where a pointer read in window pixels misses
            Place place;
            int x, y;  // where the window is moved to
        } cases[] = {// from the size before: both sides, the width alone, the height alone, both sides
                     // twice, back to the size of the video mode with a cube beyond the one before
                     {1600, 1000, 3, 3, kStays, 0, 0}, {1000, 1000, 0, 3, kStays, 0, 0},
                     {1000, 900, 3, 0, kStays, 0, 0},   {640, 400, 0, 3, kStays, 0, 0},
                     {1280, 800, 3, 3, kStays, 0, 0},
                     // moved across the screen, then under a pointer that stays within it, by more
                     // than a cube's width
                     {1000, 900, 0, 0, kMoved, 520, 230}, {1000, 900, 3, 0, kMovedUnderThePointer, 740, 250},
                     {1280, 800, 0, 3, kMoved, 90, 60},   {1280, 800, 0, 1, kMovedUnderThePointer, 320, 90}};
        for (const auto& c : cases) {
            const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
            const std::string name = size + (c.place == kStays ? "" : "-at-" + std::to_string(c.x) + "," + std::to_string(c.y));
            SCOPED_TRACE(name);
            ASSERT_TRUE(Resize(c.width, c.height));
            const Spot target = FrontCube(c.row, c.col);
            if (c.place == kMoved) {
                ASSERT_TRUE(MoveWindow(c.x, c.y));
            }
            if (c.place == kMovedUnderThePointer) {
                // The frame keeps its offset from the window: the spot where the target will be.
                const int dx = c.x - movedToX, dy = c.y - movedToY;
                MoveTo(WindowX(target.x) + dx, WindowY(target.y) + dy);
                SyncWithTheGame("pick-" + name + "-pointer-placed");
                ASSERT_TRUE(MoveWindow(c.x, c.y));
            } else {
                MoveOver(target);
            }
            if (c.place != kStays) {
                movedToX = c.x;
                movedToY = c.y;
            }
            const Picture before = SyncWithTheGame("pick-" + name + "-before");
            const Picture picked = HoldUntil("mousedown 1", "mouseup 1", "pick-" + name + "-picked",
                                             [&](const Picture& p) { return Differs(before, p, target); });
            for (int row = 0; row < 4; ++row) {
                for (int col = 0; col < 4; ++col) {
                    const Spot other = FrontCube(row, col);
                    if ((row == c.row && col == c.col) || InStatsCorner(other)) continue;
                    EXPECT_FALSE(Differs(before, picked, other)) << "cube " << row << "," << col << " changed too";
                }
            }
            SyncWithTheGame("pick-" + name + "-released");
            HoldUntil("mousedown 1", "mouseup 1", "pick-" + name + "-put-back",
                      [&](const Picture& p) { return !Differs(before, p, target); });
            if (HasFailure()) return;
        }
    }

    static bool Recoloured(std::uint32_t a, std::uint32_t b) { return ChannelDistance(a, b) > 40; }
    static bool Reshaped(std::uint32_t a, std::uint32_t b) { return IsVivid(a) != IsVivid(b); }

    // The share of the back buffer, outside the statistics, where two pictures of the window,
    // each read at its own size, differ.
    double ShareChanged(const Picture& a, int aWidth, int aHeight, const Picture& b, int bWidth, int bHeight,
                        bool (*differ)(std::uint32_t, std::uint32_t)) const {
        if (a.pixels.empty() || b.pixels.empty()) return 0.0;
        int samples = 0, changed = 0;
        for (int y = 4; y < 800; y += 8) {
            for (int x = 4; x < 1280; x += 8) {
                if (InStatsCorner({float(x), float(y)})) continue;
                ++samples;
                changed += differ(a.At(x * aWidth / 1280, y * aHeight / 800), b.At(x * bWidth / 1280, y * bHeight / 800));
            }
        }
        return double(changed) / double(samples);
    }

    // A right drag over a twentieth of the window's width from its middle, at the size, the
    // window moved to x, y first unless x is negative; the picture turned, taken where it
    // stood before.
    struct Turn {
        Picture placed, turned;
    };
    Turn Drag(int width, int height, int direction, const std::string& name, const Picture& before, int x = -1,
              int y = -1) {
        Turn turn;
        const int beforeWidth = windowWidth, beforeHeight = windowHeight;
        if (!Resize(width, height)) {
            ADD_FAILURE() << "the window did not take the size " << width << "x" << height;
            return turn;
        }
        if (x >= 0 && !MoveWindow(x, y)) {
            ADD_FAILURE() << "the window did not move to " << x << "," << y;
            return turn;
        }
        MoveTo(width / 2, height / 2);
        turn.placed = Reshuffle(name + "-placed", before, beforeWidth, beforeHeight);
        X("xdotool mousedown 3");
        MoveTo(width / 2 + direction * width / 20, height / 2);
        turn.turned = WaitForScreen(name + "-turned", [&](const Picture& p) {
            return ShareChanged(turn.placed, width, height, p, width, height, Reshaped) > 0.05;
        });
        X("xdotool mouseup 3");
        SyncWithTheGame(name + "-released");
        return turn;
    }

    // Turned one way in a small window and back in a large one, moved away from where it
    // stood, over the same share of the picture, the camera stands where it started: each turn
    // is the share of the back buffer crossed, as at 1280x800.
    void ADragOverAShareOfThePictureTurnsAsFarAtAnySize() {
        StartPlaying();
        if (HasFatalFailure()) return;
        MoveTo(640, 400);
        const Picture start = SyncWithTheGame("drag-start");
        const Turn small = Drag(640, 400, +1, "drag-small", start);
        if (HasFailure()) return;
        const Turn large = Drag(1600, 1000, -1, "drag-large", small.turned, 200, 100);
        if (HasFailure()) return;
        ASSERT_TRUE(Resize(1280, 800));
        const Picture back = Reshuffle("drag-back", large.turned, 1600, 1000);
        EXPECT_LT(ShareChanged(start, 1280, 800, back, 1280, 800, Reshaped), 0.04);
    }

    // The window SDL draws into, inside the top-level one: its only child, listed below the
    // count of children.
    std::string Drawable() {
        std::istringstream listing(XOutput("xwininfo -children -id " + window + " 2>/dev/null"));
        std::string line;
        std::vector<std::string> children;
        bool listed = false;
        while (std::getline(listing, line)) {
            const std::size_t at = line.find_first_not_of(' ');
            if (listed && at != std::string::npos && line.compare(at, 2, "0x") == 0)
                children.push_back(std::to_string(std::strtoul(line.c_str() + at, nullptr, 16)));
            listed = listed || line.find(" child") != std::string::npos;
        }
        return children.size() == 1 ? children[0] : std::string();
    }

    // A window destroyed under the game, the top-level one or the one drawn into inside it,
    // shown or hidden, ends it as its close box does.
    void ADestroyedWindowEndsTheGame(const std::string& hide) {
        for (const bool inner : {false, true}) {
            for (const bool hidden : {false, true}) {
                SCOPED_TRACE(std::string(inner ? "the drawn window, " : "the top-level window, ") +
                             (hidden ? "hidden" : "shown"));
                StartAtTheTitle();
                if (HasFatalFailure()) return;
                const std::string gone = inner ? Drawable() : window;
                ASSERT_FALSE(gone.empty()) << XOutput("xwininfo -children -id " + window);
                if (hidden) Hide(hide);
                if (HasFatalFailure()) return;
                ASSERT_EQ(X("xdotool windowclose " + gone), 0);
                // A game left running would be in the way of the next case's.
                ASSERT_EQ(WaitForExit(10), 0) << Slurp(scratch + "/stderr.txt");
                EXPECT_EQ(Slurp(scratch + "/stderr.txt").find("X Error"), std::string::npos);
            }
        }
    }

    bool statsShown = false;
    int movedToX = 0, movedToY = 0;  // where the window was last moved to
};

class GameWindowManagerSerialTest : public GameWindowSerialTest {
protected:
    GameWindowManagerSerialTest() { windowManager = true; }
};

TEST_F(GameWindowManagerSerialTest, MinimisedAndRestoredTheGameGoesOn) {
    HideAndShow("windowminimize", "windowmap --sync");
}

// Closed from the task bar or asked to end while minimised, the game does not wait for its
// window to come back.
TEST_F(GameWindowManagerSerialTest, AQuitWhileMinimisedEndsTheGame) {
    const struct {
        const char* name;
        std::function<bool()> quit;
    } cases[] = {
        {"the close box", [this] { return SendCloseBox(); }},
        {"SIGTERM", [this] { return kill(gamePid, SIGTERM) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartAtTheTitle();
        if (HasFatalFailure()) return;
        Hide("windowminimize");
        if (HasFatalFailure()) return;
        ASSERT_TRUE(c.quit());
        EXPECT_EQ(WaitForExit(30), 0) << Slurp(scratch + "/stderr.txt");
    }
}

TEST_F(GameWindowManagerSerialTest, ADestroyedWindowEndsTheGame) { ADestroyedWindowEndsTheGame("windowminimize"); }

TEST_F(GameWindowManagerSerialTest, AClickPicksTheCubeUnderThePointerAtAnySize) { ClickPicksTheCubeUnderThePointer(); }

TEST_F(GameWindowManagerSerialTest, ADragOverAShareOfThePictureTurnsAsFarAtAnySize) {
    ADragOverAShareOfThePictureTurnsAsFarAtAnySize();
}

TEST_F(GameWindowSerialTest, UnmappedAndMappedWithoutAWindowManagerTheGameGoesOn) {
    HideAndShow("windowunmap --sync", "windowmap --sync");
}

TEST_F(GameWindowSerialTest, ADestroyedWindowEndsTheGame) { ADestroyedWindowEndsTheGame("windowunmap --sync"); }

TEST_F(GameWindowSerialTest, AClickPicksTheCubeUnderThePointerAtAnySize) { ClickPicksTheCubeUnderThePointer(); }

TEST_F(GameWindowSerialTest, ADragOverAShareOfThePictureTurnsAsFarAtAnySize) {
    ADragOverAShareOfThePictureTurnsAsFarAtAnySize();
}

}  // namespace
