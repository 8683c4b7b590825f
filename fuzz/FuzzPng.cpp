// FuzzPng.cpp -- random picture files through D3DXCreateTextureFromFileExW on a real device:
// a bad file gives an error and no texture, a good one a texture of a sane size.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "App/App.h"
#include "D3DX9.h"
#include "FuzzGraphics.h"

namespace {
std::wstring gPicturePath;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char dir[] = "/tmp/fuzz-png-XXXXXX";
    if (!mkdtemp(dir)) std::abort();
    const std::string path = std::string(dir) + "/picture.png";
    gPicturePath.assign(path.begin(), path.end());
    OpenFuzzGraphics("FuzzPng");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path(gPicturePath.begin(), gPicturePath.end());
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) std::abort();
    if (size) std::fwrite(data, 1, size, file);
    std::fclose(file);

    // As the screens load their pictures: size from the file, a colour key, managed pool.
    const bool keep = size && (data[size - 1] & 1);
    IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
    D3DXIMAGE_INFO info = {};
    const HRESULT result = D3DXCreateTextureFromFileExW(
        gDevice, gPicturePath.c_str(), keep ? D3DX_DEFAULT_NONPOW2 : 0, keep ? D3DX_DEFAULT_NONPOW2 : 0, 1, 0,
        D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0xFF000000u, &info, nullptr, &texture);
    if (FAILED(result)) {
        if (texture) std::abort();  // a failure leaves no texture behind
        return 0;
    }
    if (!texture || info.Width == 0 || info.Height == 0 || info.Width > 8192 || info.Height > 8192) std::abort();
    D3DSURFACE_DESC desc;
    if (FAILED(texture->GetLevelDesc(0, &desc)) || desc.Width == 0 || desc.Height == 0) std::abort();
    texture->Release();
    return 0;
}
