// D3DX9.h -- the D3DX 9 helpers the game uses: math, the effect, fonts, sprites and textures.
#pragma once

#include "D3D9.h"

// Matrices are row-major with row vectors (v * M), left-handed.
struct D3DXMATRIX : D3DMATRIX {
    // Used where every element is written afterwards, as D3DXMatrixMultiply and
    // D3DXMatrixTranspose do with their scratch matrix.
    D3DXMATRIX() = default;
    // Arguments are in row order: m11 to m14 fill the first row, and m41, m42 and m43 in the last
    // row hold a translation, which is where D3DXMatrixTranslation puts it.
    D3DXMATRIX(float m11, float m12, float m13, float m14, float m21, float m22, float m23, float m24,
               float m31, float m32, float m33, float m34, float m41, float m42, float m43, float m44);
    // Zero-based row, then column, so (3, 0) reads the same element as _41, the x translation.
    float& operator()(UINT row, UINT col) { return m[row][col]; }
    float operator()(UINT row, UINT col) const { return m[row][col]; }
    // Computes this * other through D3DXMatrixMultiply. With row vectors, v * (A * B) applies A
    // first and then B.
    D3DXMATRIX operator*(const D3DXMATRIX& other) const;
};

// Adds arithmetic to D3DVECTOR's x, y and z so that the helpers can be written as expressions,
// such as *at - *eye in D3DXMatrixLookAtLH.
struct D3DXVECTOR3 : D3DVECTOR {
    D3DXVECTOR3() = default;
    D3DXVECTOR3(float vx, float vy, float vz) { x = vx; y = vy; z = vz; }
    D3DXVECTOR3 operator+(const D3DXVECTOR3& v) const { return {x + v.x, y + v.y, z + v.z}; }
    D3DXVECTOR3 operator-(const D3DXVECTOR3& v) const { return {x - v.x, y - v.y, z - v.z}; }
    // Scaling works only with the scalar on the right: v * s compiles and s * v does not.
    D3DXVECTOR3 operator*(float s) const { return {x * s, y * s, z * s}; }
    D3DXVECTOR3 operator-() const { return {-x, -y, -z}; }
};

struct D3DXVECTOR4 {
    float x, y, z, w;
};

// D3DXMatrixRotationQuaternion reads x, y and z as the vector part and w as the scalar part.
struct D3DXQUATERNION {
    float x, y, z, w;
};

// Each helper writes its result through out and returns out, so calls can be nested inside one
// another.
D3DXMATRIX* D3DXMatrixIdentity(D3DXMATRIX* out);
// Gives the product m1 * m2. Out may be the same object as either input, because the result is
// built in a local matrix before it is copied.
D3DXMATRIX* D3DXMatrixMultiply(D3DXMATRIX* out, const D3DXMATRIX* m1, const D3DXMATRIX* m2);
D3DXMATRIX* D3DXMatrixScaling(D3DXMATRIX* out, float sx, float sy, float sz);
// The offset goes in the last row because row vectors multiply on the left.
D3DXMATRIX* D3DXMatrixTranslation(D3DXMATRIX* out, float x, float y, float z);
D3DXMATRIX* D3DXMatrixRotationQuaternion(D3DXMATRIX* out, const D3DXQUATERNION* q);
// Rotation about z by roll, then about x by pitch, then about y by yaw.
D3DXMATRIX* D3DXMatrixRotationYawPitchRoll(D3DXMATRIX* out, float yaw, float pitch, float roll);
// Builds a view matrix whose z axis points from eye to at. If up is parallel to that direction,
// the cross product is zero and normalises to the zero vector, so the x axis is lost.
D3DXMATRIX* D3DXMatrixLookAtLH(D3DXMATRIX* out, const D3DXVECTOR3* eye, const D3DXVECTOR3* at,
                               const D3DXVECTOR3* up);
// FovY is in radians, since the implementation passes it to std::tan. After the divide by w, view
// depth zn maps to 0 and zf maps to 1.
D3DXMATRIX* D3DXMatrixPerspectiveFovLH(D3DXMATRIX* out, float fovY, float aspect, float zn, float zf);
// Null when the matrix is singular; determinant may be null.
D3DXMATRIX* D3DXMatrixInverse(D3DXMATRIX* out, float* determinant, const D3DXMATRIX* m);
// Out may be the same object as m.
D3DXMATRIX* D3DXMatrixTranspose(D3DXMATRIX* out, const D3DXMATRIX* m);
// (v, 1) * m, divided by w.
D3DXVECTOR3* D3DXVec3TransformCoord(D3DXVECTOR3* out, const D3DXVECTOR3* v, const D3DXMATRIX* m);
// An input of zero length gives the zero vector instead of a division by zero.
D3DXVECTOR3* D3DXVec3Normalize(D3DXVECTOR3* out, const D3DXVECTOR3* v);
// Out may be the same object as a or b, because every component is read before out is assigned.
D3DXVECTOR3* D3DXVec3Cross(D3DXVECTOR3* out, const D3DXVECTOR3* a, const D3DXVECTOR3* b);
float D3DXVec3Dot(const D3DXVECTOR3* a, const D3DXVECTOR3* b);
float D3DXVec3Length(const D3DXVECTOR3* v);

#define D3DXERR_INVALIDDATA ((HRESULT)0x88760B59u)
#define D3DX_DEFAULT ((UINT)-1)
#define D3DX_DEFAULT_NONPOW2 ((UINT)-2)
#define D3DX_FILTER_NONE 1u
#define D3DX_FILTER_POINT 2u
#define D3DX_FILTER_LINEAR 3u
#define D3DX_FILTER_TRIANGLE 4u
#define D3DX_FILTER_BOX 5u

#define D3DXSHADER_DEBUG 0x00000001u

// ---- Effect ----

typedef const char* D3DXHANDLE;

struct D3DXMACRO {
    LPCSTR Name;
    LPCSTR Definition;
};

struct ID3DXInclude;
struct ID3DXEffectPool;

// The effect creators hand back compilation errors in one of these; GetBufferSize gives the number
// of bytes at GetBufferPointer.
struct ID3DXBuffer : IUnknown {
    virtual void* GetBufferPointer() = 0;
    virtual DWORD GetBufferSize() = 0;
};

// The two lookups return handles, and SetTechnique and the setters take those handles.
struct ID3DXEffect : IUnknown {
    // Null when there is no technique or parameter of that name.
    virtual D3DXHANDLE GetTechniqueByName(LPCSTR name) = 0;
    virtual D3DXHANDLE GetParameterByName(D3DXHANDLE parent, LPCSTR name) = 0;
    virtual HRESULT SetTechnique(D3DXHANDLE technique) = 0;
    // Flags 0 save the device state the passes change; End restores it.
    virtual HRESULT Begin(UINT* passes, DWORD flags) = 0;
    virtual HRESULT BeginPass(UINT pass) = 0;
    virtual HRESULT CommitChanges() = 0;
    virtual HRESULT EndPass() = 0;
    virtual HRESULT End() = 0;
    virtual HRESULT SetMatrix(D3DXHANDLE parameter, const D3DXMATRIX* matrix) = 0;
    virtual HRESULT SetBool(D3DXHANDLE parameter, BOOL value) = 0;
    virtual HRESULT SetFloat(D3DXHANDLE parameter, float value) = 0;
    // Call OnLostDevice before a device reset and OnResetDevice after it. Between these calls the
    // effect holds device objects, and a reset fails while any holder still holds some.
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

typedef ID3DXEffect* LPD3DXEFFECT;
typedef ID3DXBuffer* LPD3DXBUFFER;
typedef ID3DXInclude* LPD3DXINCLUDE;
typedef ID3DXEffectPool* LPD3DXEFFECTPOOL;

// A null module means the executable itself; the resource is an integer id (MAKEINTRESOURCE).
HRESULT D3DXCreateEffectFromResourceW(IDirect3DDevice9* device, HMODULE module, LPCWSTR resource,
                                      const D3DXMACRO* defines, LPD3DXINCLUDE include, DWORD flags,
                                      LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect, LPD3DXBUFFER* compilationErrors);
// The same from source text in memory.
HRESULT D3DXCreateEffect(IDirect3DDevice9* device, const void* srcData, UINT srcDataLen, const D3DXMACRO* defines,
                         LPD3DXINCLUDE include, DWORD flags, LPD3DXEFFECTPOOL pool, LPD3DXEFFECT* effect,
                         LPD3DXBUFFER* compilationErrors);

// ---- Fonts ----

struct D3DXFONT_DESCW {
    INT Height;
    UINT Width;
    UINT Weight;
    UINT MipLevels;
    BOOL Italic;
    BYTE CharSet;
    BYTE OutputPrecision;
    BYTE Quality;
    BYTE PitchAndFamily;
    // A fixed array of LF_FACESIZE wide characters.
    WCHAR FaceName[LF_FACESIZE];
};

struct ID3DXSprite;

struct ID3DXFont : IUnknown {
    // Returns the height of the text drawn.
    virtual INT DrawTextW(ID3DXSprite* sprite, LPCWSTR text, INT count, RECT* rect, DWORD format,
                          D3DCOLOR color) = 0;
    // Works as it does on the effect: the font holds device objects only between OnResetDevice and
    // OnLostDevice.
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

typedef ID3DXFont* LPD3DXFONT;

HRESULT D3DXCreateFontIndirectW(IDirect3DDevice9* device, const D3DXFONT_DESCW* desc, LPD3DXFONT* font);

// ---- Sprites ----

#define D3DXSPRITE_DONOTSAVESTATE 0x00000004u
// The sprite flags combine with OR, so D3DXSPRITE_DONOTSAVESTATE | D3DXSPRITE_ALPHABLEND gives
// 0x14.
#define D3DXSPRITE_ALPHABLEND 0x00000010u

struct ID3DXSprite : IUnknown {
    virtual HRESULT Begin(DWORD flags) = 0;
    virtual HRESULT Draw(IDirect3DTexture9* texture, const RECT* sourceRect, const D3DXVECTOR3* center,
                         const D3DXVECTOR3* position, D3DCOLOR color) = 0;
    virtual HRESULT End() = 0;
    // Works as it does on the effect: the sprite holds device objects only between OnResetDevice
    // and OnLostDevice.
    virtual HRESULT OnLostDevice() = 0;
    virtual HRESULT OnResetDevice() = 0;
};

typedef ID3DXSprite* LPD3DXSPRITE;

HRESULT D3DXCreateSprite(IDirect3DDevice9* device, LPD3DXSPRITE* sprite);

// ---- Textures ----

struct D3DXIMAGE_INFO {
    UINT Width;
    UINT Height;
    UINT Depth;
    UINT MipLevels;
    D3DFORMAT Format;
    DWORD ResourceType;
    DWORD ImageFileFormat;
};

// Four single-byte fields, so each entry is four bytes.
struct PALETTEENTRY {
    BYTE peRed, peGreen, peBlue, peFlags;
};

// PNG files. Pixels equal to the colour key (32-bit ARGB) become transparent black.
HRESULT D3DXCreateTextureFromFileExW(IDirect3DDevice9* device, LPCWSTR srcFile, UINT width, UINT height,
                                     UINT mipLevels, DWORD usage, D3DFORMAT format, D3DPOOL pool, DWORD filter,
                                     DWORD mipFilter, D3DCOLOR colorKey, D3DXIMAGE_INFO* srcInfo,
                                     PALETTEENTRY* palette, LPDIRECT3DTEXTURE9* texture);
