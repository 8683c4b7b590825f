// DebugPrint.cpp -- the program's one diagnostic channel.
#include "DebugPrint.h"

#include <errno.h>
#include <locale.h>

#include <cstdarg>
#include <cwchar>

#include "Win32.h"

void DebugPrint(const wchar_t* format, ...) {
    if (!format) return;
    // Narrow arguments are converted as UTF-8 for this thread only; the process's locale stays.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    const locale_t previous = utf8 ? uselocale(utf8) : static_cast<locale_t>(0);
    wchar_t buffer[4096];
    va_list args;
    va_start(args, format);
    errno = 0;
    vswprintf_s(buffer, 4096, format, args);
    const bool unconvertible = errno == EILSEQ;
    va_end(args);
    if (utf8) uselocale(previous);
    OutputDebugStringW(unconvertible ? format : buffer);
}
