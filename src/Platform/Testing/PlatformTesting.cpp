// PlatformTesting.cpp -- back-buffer read-back, PNG screenshots and where the frame is drawn.
#include "PlatformTesting.h"

#include <png.h>

#include <cstdio>

#include "DeviceProbe.h"
#include "Direct3D9Device.h"

namespace platform {

// Fails only for a null device or pixel vector. The width and height outputs are optional.
bool ReadBackBuffer(IDirect3DDevice9* device, std::vector<std::uint32_t>* pixels, int* width, int* height) {
    if (!device || !pixels) return false;
    Direct3DDevice9* core = AsDevice(device);
    DeviceProbe::ReadBack(core, pixels);
    if (width) *width = int(core->BackBufferWidth());
    if (height) *height = int(core->BackBufferHeight());
    return true;
}

namespace {

// Writes 8-bit RGB without alpha, one row at a time from the top.
bool WritePng(std::FILE* file, const std::vector<std::uint32_t>& pixels, int width, int height) {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    // One row of three bytes per pixel, reused for every row.
    std::vector<png_byte> row(std::size_t(width) * 3);
    // libpng jumps back here when it meets an error, and the write structures are freed. The
    // caller still closes the file.
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::uint32_t p = pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)];
            // Takes red from bits 16-23, green from bits 8-15 and blue from bits 0-7. A pixel of
            // 0xFF102030 becomes the bytes 0x10, 0x20, 0x30.
            row[std::size_t(x) * 3 + 0] = png_byte(p >> 16);
            row[std::size_t(x) * 3 + 1] = png_byte(p >> 8);
            row[std::size_t(x) * 3 + 2] = png_byte(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool SaveBackBufferPng(IDirect3DDevice9* device, const char* path) {
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    // The path is checked before anything is read back.
    if (!path || !ReadBackBuffer(device, &pixels, &width, &height)) return false;
    std::FILE* file = std::fopen(path, "wb");
    if (!file) return false;
    const bool written = WritePng(file, pixels, width, height);
    // The file is closed even when writing failed. The result is true only when both the write and
    // the close succeed.
    return std::fclose(file) == 0 && written;
}

bool DrawsIntoTheWindow(IDirect3DDevice9* device) {
    // A null device gives false.
    return device && DeviceProbe::DrawsIntoTheWindow(*AsDevice(device));
}

bool HoldsOffScreenBuffers(IDirect3DDevice9* device) {
    // A null device gives false.
    return device && DeviceProbe::HoldsOffScreenBuffers(*AsDevice(device));
}

}  // namespace platform
