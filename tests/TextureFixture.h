// TextureFixture.h -- small PNG files, a cleared back buffer and pixel searches for the
// texture, sprite, font, statistics and screen tests.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "App/App.h"
#include "GraphicsFixture.h"

// Writes 0xAARRGGBB pixels, rows top to bottom, as a PNG with alpha.
inline bool WriteTestPng(const std::string& path, int width, int height, const std::vector<std::uint32_t>& pixels) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr) != 0;
}

// A temporary directory for the files a test writes, removed with them.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/texture-test-XXXXXX";
        if (mkdtemp(pattern)) path = pattern;
    }
    ~TempDir() {
        for (const std::string& file : files) std::remove(file.c_str());
        if (!path.empty()) rmdir(path.c_str());
    }
    std::string File(const char* name) {
        files.push_back(path + "/" + name);
        return files.back();
    }

    std::string path;

private:
    std::vector<std::string> files;
};

inline std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

// The real device with a cleared back buffer, inside a scene.
class DrawingTest : public ::testing::Test {
public:
    static constexpr D3DCOLOR kBackground = 0xFF204060;

protected:
    void SetUp() override {
        OpenGraphics();
        if (!gDevice) GTEST_SKIP() << "no display or device";
        gDevice->BeginScene();
        Clear(kBackground);
    }
    void TearDown() override {
        if (gDevice) gDevice->EndScene();
    }
    static void Clear(D3DCOLOR color) { gDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0); }
};

// Rows and columns of the pixels that pass a test, within a rectangle.
struct PixelBox {
    int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 when nothing matched
    int count = 0;
};

template <typename Match>
PixelBox FindPixels(const std::vector<std::uint32_t>& pixels, int x0, int y0, int x1, int y1, Match match) {
    PixelBox box;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            if (!match(PixelAt(pixels, x, y))) continue;
            if (box.count == 0 || x < box.left) box.left = x;
            if (box.count == 0 || x > box.right) box.right = x;
            if (box.count == 0) box.top = y;
            box.bottom = y;
            ++box.count;
        }
    }
    return box;
}

// Rows with at least one matching pixel, grouped into runs of consecutive rows.
template <typename Match>
std::vector<std::pair<int, int>> RowBands(const std::vector<std::uint32_t>& pixels, int x0, int y0, int x1, int y1,
                                          Match match) {
    std::vector<std::pair<int, int>> bands;
    for (int y = y0; y < y1; ++y) {
        bool any = false;
        for (int x = x0; x < x1 && !any; ++x) any = match(PixelAt(pixels, x, y));
        if (!any) continue;
        if (!bands.empty() && bands.back().second == y - 1) bands.back().second = y;
        else bands.push_back({y, y});
    }
    return bands;
}

inline bool IsColor(std::uint32_t p, std::uint32_t rgb, int tolerance = 2) {
    return std::abs(Red(p) - int((rgb >> 16) & 0xFF)) <= tolerance &&
           std::abs(Green(p) - int((rgb >> 8) & 0xFF)) <= tolerance && std::abs(Blue(p) - int(rgb & 0xFF)) <= tolerance;
}
