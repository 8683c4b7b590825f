// Paths.cpp -- Windows-style relative paths to native ones, and wide text as UTF-8.
#include "Paths.h"

// A null path gives an empty string; nothing but the separators changes.
std::string NativePath(const char* path) {
    std::string out = path ? path : "";
    for (char& c : out) {
        if (c == '\\') c = '/';
    }
    return out;
}

// Each wchar_t is taken as one code point and written in one to four bytes by its range: U+00E9
// gives 0xC3 0xA9.
std::string WideToUtf8(const wchar_t* text) {
    std::string out;
    if (!text) return out;
    for (const wchar_t* p = text; *p; ++p) {
        const unsigned long c = static_cast<unsigned long>(*p);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The wide form goes through UTF-8 first, so both overloads keep one separator rule.
std::string NativePath(const wchar_t* path) { return NativePath(WideToUtf8(path).c_str()); }
