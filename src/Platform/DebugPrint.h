// DebugPrint.h -- the program's one diagnostic channel: printf-style lines on the debugger output.
#pragma once

// Formats a wide printf-style text into a buffer of 4096 wide characters (longer text is cut to
// its first 4095) and writes it, as UTF-8, to the debugger output (stderr) in one write. A narrow
// %s argument is read as UTF-8 whatever the process's locale; a text that is not UTF-8 leaves the
// format unexpanded. No line break is added: callers end their format with one. Allocates nothing.
void DebugPrint(const wchar_t* format, ...);
