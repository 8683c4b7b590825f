// Color.h -- an RGBA colour of four floats in 0..1.
#pragma once

struct Color {
    float r;
    float g;
    float b;
    float a;
};

inline bool operator==(const Color& x, const Color& y) {
    return x.r == y.r && x.g == y.g && x.b == y.b && x.a == y.a;
}
inline bool operator!=(const Color& x, const Color& y) { return !(x == y); }
