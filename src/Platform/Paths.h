// Paths.h -- Windows-style relative paths ("res\\x.wav") turned into native ones.
#pragma once

#include <string>

// Backslashes become '/'; the path stays relative to the working directory.
std::string NativePath(const char* path);
std::string NativePath(const wchar_t* path);

// Wide text as UTF-8.
std::string WideToUtf8(const wchar_t* text);
