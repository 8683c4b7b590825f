// Paths.h -- Windows-style relative paths ("res\\x.wav") turned into native ones, and the line
// that names a data file that cannot be opened.
#pragma once

#include <string>

// Backslashes become '/'; the path stays relative to the working directory.
std::string NativePath(const char* path);
std::string NativePath(const wchar_t* path);

// For a file that failed to load: when it cannot be opened for reading, one line on stderr
// names it, why, and the working directory it was looked for in. Each file is named once.
void ReportIfCannotOpen(const std::string& path);

// Wide text as UTF-8.
std::string WideToUtf8(const wchar_t* text);
