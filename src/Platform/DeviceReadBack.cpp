// DeviceReadBack.cpp -- the back buffer read back into memory.
#include "Direct3D9Device.h"

#include <algorithm>

namespace platform {

bool Direct3DDevice9::ReadBackBuffer(std::vector<std::uint32_t>* pixels) {
    FlushDraws();
    const std::size_t width = backBufferWidth, height = backBufferHeight;
    pixels->resize(width * height);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, drawTarget);
    if (drawTarget == 0) glReadBuffer(GL_BACK);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glReadPixels(0, 0, GLsizei(width), GLsizei(height), GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, pixels->data());
    // GL's rows run bottom to top; the back buffer's run top to bottom. Its format has no alpha.
    for (std::size_t y = 0; y < height / 2; ++y) {
        std::swap_ranges(pixels->begin() + std::ptrdiff_t(y * width), pixels->begin() + std::ptrdiff_t((y + 1) * width),
                         pixels->begin() + std::ptrdiff_t((height - 1 - y) * width));
    }
    for (std::uint32_t& p : *pixels) p |= 0xFF000000u;
    return true;
}

}  // namespace platform
