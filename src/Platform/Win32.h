// Win32.h -- the Windows types, constants and services the game relies on, over Linux.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cwchar>

typedef int BOOL;
typedef unsigned char BYTE;
typedef unsigned short WORD;
typedef std::uint32_t DWORD;
typedef unsigned int UINT;
typedef int INT;
typedef long LONG;
typedef std::int32_t HRESULT;
typedef float FLOAT;
typedef unsigned long ULONG;
typedef wchar_t WCHAR;
typedef const wchar_t* LPCWSTR;
typedef wchar_t* LPWSTR;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* LPVOID;
typedef std::uintptr_t WPARAM;
typedef std::intptr_t LPARAM;
typedef std::intptr_t LRESULT;
typedef std::uintptr_t UINT_PTR;

struct WindowRecord;
typedef WindowRecord* HWND;
typedef void* HINSTANCE;
typedef void* HMODULE;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define S_OK ((HRESULT)0)
#define S_FALSE ((HRESULT)1)
#define E_FAIL ((HRESULT)0x80004005u)
#define E_INVALIDARG ((HRESULT)0x80070057u)
#define E_OUTOFMEMORY ((HRESULT)0x8007000Eu)
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
#define FAILED(hr) (((HRESULT)(hr)) < 0)

#define MAKEINTRESOURCEW(i) ((LPCWSTR)(std::uintptr_t)(WORD)(i))
#define MAKEINTRESOURCE MAKEINTRESOURCEW
#define IS_INTRESOURCE(p) ((((std::uintptr_t)(p)) >> 16) == 0)

struct POINT {
    LONG x;
    LONG y;
};

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};

#define WM_NULL 0x0000
#define WM_QUIT 0x0012

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define GWL_STYLE (-16)

#define WS_POPUP 0x80000000u
#define WS_VISIBLE 0x10000000u
#define WS_CAPTION 0x00C00000u
#define WS_SYSMENU 0x00080000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u

#define SWP_NOSIZE 0x0001
#define SWP_NOMOVE 0x0002
#define SWP_NOZORDER 0x0004
#define SWP_FRAMECHANGED 0x0020

// DrawText formats.
#define DT_TOP 0x0000
#define DT_LEFT 0x0000
#define DT_SINGLELINE 0x0020
#define DT_NOCLIP 0x0100

// Font descriptions.
#define FW_NORMAL 400
#define FW_BOLD 700
#define DEFAULT_CHARSET 1
#define OUT_DEFAULT_PRECIS 0
#define ANTIALIASED_QUALITY 4
#define NONANTIALIASED_QUALITY 3
#define LF_FACESIZE 32

// The millisecond clock: wraps at 2^32; only differences of readings mean anything.
DWORD timeGetTime();
void Sleep(DWORD milliseconds);

// The thread's message queue.
BOOL PeekMessageW(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
BOOL TranslateMessage(const MSG* msg);
LRESULT DispatchMessageW(const MSG* msg);
void PostQuitMessage(int exitCode);

// The window SDL opened, once its video mode is set; none before.
HWND GetActiveWindow();
LONG SetWindowLongW(HWND window, int index, LONG value);
LONG GetWindowLongW(HWND window, int index);
BOOL SetWindowPos(HWND window, HWND insertAfter, int x, int y, int cx, int cy, UINT flags);
// The window's client area, at the origin, as the server last reported it to the device.
BOOL GetClientRect(HWND window, RECT* rect);
// The cursor in screen coordinates, as the window's latest pointer event placed it; FALSE
// while no device follows the window.
BOOL GetCursorPos(POINT* point);
BOOL ScreenToClient(HWND window, POINT* point);

// Font files registered for the process; returns the number of faces added.
int AddFontResourceW(LPCWSTR fileName);

// The debugger output: standard error, as UTF-8.
void OutputDebugStringW(LPCWSTR text);

// Wide formatted print into a buffer of the given size; the result is always terminated.
int swprintf_s(wchar_t* buffer, std::size_t size, const wchar_t* format, ...);
int vswprintf_s(wchar_t* buffer, std::size_t size, const wchar_t* format, va_list args);

int WinMain(HINSTANCE instance, HINSTANCE prevInstance, LPSTR cmdLine, int cmdShow);
