// StatsTest.cpp -- the statistics overlay: its text for given figures and its six orange lines.
#include <gtest/gtest.h>

#include "Graphics/Effect.h"
#include "Graphics/Stats.h"
#include "DeviceDiagnostics.h"
#include "PlatformTesting.h"
#include "TextureFixture.h"

namespace {

TEST(StatsText, FiguresAreFormattedIntoTheSixLines) {
    struct Case {
        float fps, ups, ms;
        std::int32_t triangles, vertices, bodies;
        const wchar_t* text;
    } cases[] = {
        {0, 0, 0, 0, 0, 0,
         L"Frames Per Second = 0.00\nUpdates Per Second = 0.00\nMilliseconds Per Frame = 0.0000\n"
         L"Triangle Count = 0\nVertex Count = 0\nRigid Bodies = 0\n"},
        {63, 1001, 1000.0f / 63, 1152, 2304, 97,
         L"Frames Per Second = 63.00\nUpdates Per Second = 1001.00\nMilliseconds Per Frame = 15.8730\n"
         L"Triangle Count = 1152\nVertex Count = 2304\nRigid Bodies = 97\n"},
        {59.996f, 999.5f, 16.66666f, -12, 1234567, -1,
         L"Frames Per Second = 60.00\nUpdates Per Second = 999.50\nMilliseconds Per Frame = 16.6667\n"
         L"Triangle Count = -12\nVertex Count = 1234567\nRigid Bodies = -1\n"},
    };
    for (const Case& c : cases) {
        // Zeroing leaves the font and device pointers null, so only the six figures set below
        // affect the text.
        Stats stats = {};
        stats.framesPerSecond = c.fps;
        stats.updatesPerSecond = c.ups;
        stats.millisecondsPerFrame = c.ms;
        stats.triangleCount = c.triangles;
        stats.vertexCount = c.vertices;
        stats.rigidBodyCount = c.bodies;
        EXPECT_EQ(std::wstring(FormatStats(&stats)), std::wstring(c.text));
    }
}

// Without InitStats the font is null, and each call must tolerate that. ReleaseStats leaves the
// font null, and DrawStats with gStats null draws nothing. The global is restored for other tests.
TEST(StatsText, WithoutAFontNothingIsDrawnAndNothingBreaks) {
    Stats stats = {};
    Stats* saved = gStats;
    gStats = &stats;
    DrawStats();
    OnStatsDeviceLost();
    OnStatsDeviceReset();
    ReleaseStats(&stats);
    EXPECT_EQ(stats.font, nullptr);
    gStats = nullptr;
    DrawStats();
    gStats = saved;
}

class StatsOverlayTest : public DrawingTest {
protected:
    void SetUp() override {
        DrawingTest::SetUp();
        // A skipped test leaves gStats unchanged, so the check in TearDown skips the release.
        if (IsSkipped()) return;
        saved = gStats;
        InitStats(&stats);
        gStats = &stats;
    }
    void TearDown() override {
        // The release happens only when SetUp installed this fixture's Stats.
        if (gStats == &stats) {
            ReleaseStats(&stats);
            gStats = saved;
        }
        DrawingTest::TearDown();
    }
    Stats stats;
    Stats* saved = nullptr;
};

TEST_F(StatsOverlayTest, SixOrangeLinesStartAtTheCornerTwentyFourPixelsApart) {
    ASSERT_NE(stats.font, nullptr);
    EXPECT_EQ(stats.device, gDevice);
    stats.framesPerSecond = 63;
    stats.updatesPerSecond = 1001;
    stats.millisecondsPerFrame = 1000.0f / 63;
    stats.triangleCount = 1152;
    stats.vertexCount = 2304;
    stats.rigidBodyCount = 97;
    DrawStats();
    // Writes the back buffer to a PNG for viewing; no assertion reads it.
    platform::SaveBackBufferPng(gDevice, "/tmp/stats-overlay.png");

    const std::vector<std::uint32_t> pixels = ReadBack();
    auto orange = [](std::uint32_t p) { return Red(p) > 200 && Green(p) > 60 && Green(p) < 140 && Blue(p) < 90; };
    const PixelBox box = FindPixels(pixels, 0, 0, 1280, 800, orange);
    EXPECT_NEAR(box.left, 5, 2);
    EXPECT_GE(box.top, 5);
    EXPECT_LT(box.top, 5 + 10);
    EXPECT_LT(box.bottom, 5 + 6 * 24);
    EXPECT_GT(box.right, 200) << "runs past the rectangle's right edge";

    // The first glyph of each line is a capital: its top sits at the same height in each cell.
    const auto bands = RowBands(pixels, 0, 0, 24, 800, orange);
    ASSERT_EQ(bands.size(), 6u);
    for (std::size_t i = 1; i < bands.size(); ++i) EXPECT_EQ(bands[i].first - bands[i - 1].first, 24) << i;
}

TEST_F(StatsOverlayTest, TheOverlayDrawsAgainAfterADeviceReset) {
    // Order matters: the scene ends and the effect and the overlay drop their device objects
    // before the loss and reset. Both are restored afterwards, before a new scene is begun and
    // cleared.
    DrawStats();  // the font's objects on the device exist before the reset
    gDevice->EndScene();
    if (gEffect) gEffect->OnLostDevice();
    OnStatsDeviceLost();
    platform::LoseDevice(gDevice);
    gApp->ResetDevice();
    ASSERT_EQ(gDevice->TestCooperativeLevel(), D3D_OK) << "the overlay holds something after OnStatsDeviceLost";
    OnStatsDeviceReset();
    if (gEffect) gEffect->OnResetDevice();
    gDevice->BeginScene();
    Clear(kBackground);
    DrawStats();
    // More than 100 pixels of 0xFF6600 (within a tolerance of 2) show that the overlay draws text
    // again after the reset.
    const PixelBox box = FindPixels(ReadBack(), 0, 0, 400, 200, [](std::uint32_t p) { return IsColor(p, 0xFF6600); });
    EXPECT_GT(box.count, 100);
}

}  // namespace
