// FuzzFont.cpp -- random font files through font creation and text drawing (FreeType) on a real
// device: never a crash; a file that cannot serve as a face gives no font.
//
// The registry keeps a file's faces for the life of the process, so our own font is registered
// once under a fixed path and each input then takes that file's place: the font made by its
// family name opens whatever the file now holds. The last bytes of the input pick the height,
// weight and slant.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "App/App.h"
#include "D3DX9.h"
#include "FuzzGraphics.h"
#include "Win32.h"

namespace {

std::string gFontPath;
std::wstring gWideFontPath;

void WriteFile(const std::string& path, const void* data, std::size_t size) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz-font-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    gFontPath = std::string(dir) + "/font.ttf";
    gWideFontPath.assign(gFontPath.begin(), gFontPath.end());
    std::ifstream in(GAME_SOURCE_DIR "/res/ProFontWindows.ttf", std::ios::binary);
    std::stringstream font;
    font << in.rdbuf();
    const std::string bytes = font.str();
    WriteFile(gFontPath, bytes.data(), bytes.size());
    if (AddFontResourceW(gWideFontPath.c_str()) != 1) std::abort();
    OpenFuzzGraphics("FuzzFont");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    WriteFile(gFontPath, data, size);
    if (AddFontResourceW(gWideFontPath.c_str()) != 1) std::abort();  // registered once, counted again

    const std::uint8_t last = size ? data[size - 1] : 0;
    const std::uint8_t before = size > 1 ? data[size - 2] : 0;
    D3DXFONT_DESCW desc = {};
    desc.Height = (last & 0x40 ? -1 : 1) * (4 + last % 60);
    desc.Weight = last & 0x80 ? FW_BOLD : FW_NORMAL;
    desc.Italic = before & 1;
    desc.MipLevels = 1;
    const wchar_t family[] = L"ProFontWindows";
    for (std::size_t i = 0; i < sizeof family / sizeof *family; ++i) desc.FaceName[i] = family[i];
    ID3DXFont* font = reinterpret_cast<ID3DXFont*>(1);
    if (FAILED(D3DXCreateFontIndirectW(gDevice, &desc, &font))) {
        if (font) std::abort();  // a failure leaves no font behind
        return 0;
    }
    if (!font) std::abort();

    RECT rect = {10, 10, 600, 400};
    gDevice->BeginScene();
    const INT lines = font->DrawTextW(nullptr, L"Ag|0123 \u00e9\u00df\u20ac\nx\ty", -1, &rect, DT_NOCLIP, 0xFFFFFFFF);
    const INT line = font->DrawTextW(nullptr, L"Score: 99\n", 6, &rect, DT_SINGLELINE | DT_NOCLIP, 0x80FF0000);
    gDevice->EndScene();
    if (lines < 0 || line < 0 || (line > 0 && lines < line)) std::abort();
    if (before & 2) {
        font->OnLostDevice();
        font->OnResetDevice();
    }
    font->Release();
    return 0;
}
