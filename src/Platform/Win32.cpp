// Win32.cpp -- the clock, sleep, the thread's message queue, the debugger output and wide printing.
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Paths.h"
#include "Win32.h"

DWORD timeGetTime() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const unsigned long long ms =
        static_cast<unsigned long long>(now.tv_sec) * 1000ull + static_cast<unsigned long long>(now.tv_nsec) / 1000000ull;
    return static_cast<DWORD>(ms);
}

void Sleep(DWORD milliseconds) {
    timespec wait;
    wait.tv_sec = milliseconds / 1000;
    wait.tv_nsec = static_cast<long>(milliseconds % 1000) * 1000000L;
    while (nanosleep(&wait, &wait) == -1 && errno == EINTR) {
    }
}

namespace {

// The only message the program posts is WM_QUIT. As on Windows, a posted quit is a flag
// on the queue that the next pump turns into one WM_QUIT message.
bool gQuitPosted = false;
int gQuitCode = 0;

}  // namespace

BOOL PeekMessageW(MSG* msg, HWND, UINT, UINT, UINT removeFlags) {
    if (!gQuitPosted) return FALSE;
    msg->hwnd = nullptr;
    msg->message = WM_QUIT;
    msg->wParam = static_cast<WPARAM>(gQuitCode);
    msg->lParam = 0;
    msg->time = timeGetTime();
    msg->pt = POINT{0, 0};
    if (removeFlags & PM_REMOVE) gQuitPosted = false;
    return TRUE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG*) { return 0; }

void PostQuitMessage(int exitCode) {
    gQuitPosted = true;
    gQuitCode = exitCode;
}

void OutputDebugStringW(LPCWSTR text) {
    if (!text) return;
    const std::string out = WideToUtf8(text);
    std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

int vswprintf_s(wchar_t* buffer, std::size_t size, const wchar_t* format, va_list args) {
    if (!buffer || size == 0) return -1;
    const int written = std::vswprintf(buffer, size, format, args);
    buffer[size - 1] = L'\0';
    return written;
}

int swprintf_s(wchar_t* buffer, std::size_t size, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int written = vswprintf_s(buffer, size, format, args);
    va_end(args);
    return written;
}
