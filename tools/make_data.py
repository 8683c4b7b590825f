#!/usr/bin/python3
"""Generate the game's data files: sounds, font, pictures and ground model.

Usage: /usr/bin/python3 tools/make_data.py [OUTPUT_DIR]

OUTPUT_DIR defaults to res/ beside tools/. Every random choice uses a fixed
seed and the font keeps its original timestamps, so running this twice gives
the same bytes.

Needs Debian's python3-numpy, python3-fonttools and fonts-dejavu-core.
"""

import math
import os
import shutil
import struct
import sys
import wave
import zlib

import numpy as np
from fontTools.ttLib import TTFont

RATE = 44100

# Cube colours used in the game.
PINK = (249, 38, 114)
BLUE = (51, 168, 229)
GREEN = (117, 231, 48)
PURPLE = (120, 57, 183)
ORANGE = (255, 151, 31)
GREY = (128, 128, 128)
PALETTE = [PINK, BLUE, GREEN, PURPLE, ORANGE]

MAGENTA = (255, 0, 255)

DEJAVU_MONO = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
DEJAVU_COPYRIGHT = "/usr/share/doc/fonts-dejavu-core/copyright"
FONT_NAME = "ProFontWindows"


# ---------------------------------------------------------------- sounds

def t_axis(seconds):
    return np.arange(int(round(seconds * RATE))) / RATE


def fade(x, fade_in, fade_out):
    """Raised-cosine ramps at both ends so the sound starts and stops clean."""
    x = x.copy()
    n_in = max(1, int(fade_in * RATE))
    n_out = max(1, int(fade_out * RATE))
    x[:n_in] *= 0.5 - 0.5 * np.cos(np.linspace(0, math.pi, n_in))
    x[-n_out:] *= 0.5 + 0.5 * np.cos(np.linspace(0, math.pi, n_out))
    return x


def normalise(x, peak_db):
    return x * (10 ** (peak_db / 20) / np.max(np.abs(x)))


def phase_of(freq):
    """Phase (radians) of an oscillator whose frequency varies per sample."""
    return 2 * math.pi * np.cumsum(freq) / RATE


def one_pole_lowpass(x, cutoff):
    a = math.exp(-2 * math.pi * cutoff / RATE)
    out = np.empty_like(x)
    y = 0.0
    for i, v in enumerate(x):
        y = (1 - a) * v + a * y
        out[i] = y
    return out


def swept_bandpass(x, centre, q):
    """State-variable band-pass whose centre frequency follows `centre`."""
    out = np.empty_like(x)
    low = band = 0.0
    damp = 1.0 / q
    for i, v in enumerate(x):
        f = 2 * math.sin(math.pi * centre[i] / RATE)
        high = v - low - damp * band
        band += f * high
        low += f * band
        out[i] = band
    return out


def write_wav(path, channels):
    frames = np.stack(channels, axis=1)
    pcm = np.clip(np.round(frames * 32767), -32768, 32767).astype("<i2")
    with wave.open(path, "wb") as w:
        w.setnchannels(len(channels))
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(pcm.tobytes())


def sound_test_stereo():
    t = t_axis(1.0)
    left = fade(np.sin(2 * math.pi * 440 * t), 0.02, 0.05)
    right = fade(np.sin(2 * math.pi * 660 * t), 0.02, 0.05)
    g = 10 ** (-12 / 20)
    return [left * g, right * g]


def sound_cube_select():
    t = t_axis(0.075)
    rng = np.random.default_rng(11)
    tone = (np.sin(2 * math.pi * 1760 * t) * np.exp(-t / 0.018)
            + 0.45 * np.sin(2 * math.pi * 2640 * t) * np.exp(-t / 0.010)
            + 0.15 * np.sin(2 * math.pi * 4400 * t) * np.exp(-t / 0.005))
    noise = np.diff(rng.standard_normal(len(t) + 1)) * np.exp(-t / 0.0015)
    x = tone + 0.12 * noise
    return [normalise(fade(x, 0.001, 0.012), -6)]


def sound_bad_select():
    t = t_axis(0.2)
    freq = 112 - 12 * (t / t[-1])
    ph = phase_of(freq)
    x = np.zeros_like(t)
    # Band-limited square wave with its top end rolled off: buzzy but soft.
    for k in range(1, 24, 2):
        roll = 1 / (1 + (k * 110 / 600) ** 2)
        x += np.sin(k * ph) / k * roll
        x += 0.5 * np.sin(k * ph * 1.012) / k * roll
    x = one_pole_lowpass(x, 900)
    env = np.minimum(1, t / 0.008) * np.exp(-t / 0.09)
    return [normalise(fade(x * env, 0.004, 0.05), -6)]


def sound_cube_swap():
    t = t_axis(0.17)
    rng = np.random.default_rng(23)
    noise = rng.standard_normal(len(t))
    u = t / t[-1]
    centre = 500 * (4200 / 500) ** u
    x = swept_bandpass(swept_bandpass(noise, centre, 3.0), centre, 3.0)
    env = np.sin(math.pi * np.minimum(1, u * 1.15)) ** 2 * (1 - 0.3 * u)
    return [normalise(fade(x * env, 0.003, 0.02), -6)]


def bell(t, onset, freq, decay):
    """A struck bell: slightly inharmonic partials that die faster up high."""
    s = np.clip(t - onset, 0, None)
    on = (t >= onset) * np.minimum(1, s / 0.003)
    out = np.zeros_like(t)
    for ratio, amp, tau in ((1.0, 1.0, 1.0), (2.0, 0.4, 0.55),
                            (2.76, 0.22, 0.35), (4.07, 0.1, 0.2),
                            (5.4, 0.05, 0.12)):
        out += amp * np.sin(2 * math.pi * freq * ratio * s) * np.exp(-s / (decay * tau))
    return out * on


def sound_path_clear():
    t = t_axis(0.72)
    notes = (783.99, 1046.5, 1318.51, 1567.98)  # G5 C6 E6 G6
    x = sum(bell(t, 0.065 * i, f, 0.22 + 0.06 * i) for i, f in enumerate(notes))
    return [normalise(fade(x, 0.002, 0.12), -6)]


def sound_death():
    t = t_axis(1.2)
    u = t / t[-1]
    vib = 1 + 0.012 * np.sin(2 * math.pi * 5.5 * t) * u
    freq = 392 * (98 / 392) ** (u ** 0.8) * vib
    x = np.zeros_like(t)
    for detune in (1.0, 1.007):
        ph = phase_of(freq * detune)
        x += np.sin(ph) + 0.35 * np.sin(2 * ph) * (1 - u) + 0.15 * np.sin(3 * ph) * (1 - u)
    env = np.minimum(1, t / 0.015) * (1 - 0.55 * u)
    return [normalise(fade(x * env, 0.005, 0.25), -6)]


def brass(t, onset, freq, tau):
    """Brass-like note: harmonics grow brighter as the note swells in."""
    s = np.clip(t - onset, 0, None)
    on = t >= onset
    swell = np.minimum(1, s / 0.03)
    env = swell * (0.65 + 0.35 * np.exp(-s / 0.08)) * np.exp(-s / tau) * on
    vib = 1 + 0.004 * np.sin(2 * math.pi * 5 * s) * np.minimum(1, s / 0.3)
    ph = phase_of(np.where(on, freq * vib, 0))
    out = np.zeros_like(t)
    for k in range(1, 8):
        out += np.sin(k * ph) / k ** 1.3 * env ** (1 + 0.25 * k)
    return out


def sound_win():
    t = t_axis(1.5)
    notes = (523.25, 659.25, 783.99, 1046.5)  # C5 E5 G5 C6
    x = sum(brass(t, 0.12 * i, f, 0.45 if i < 3 else 0.9) for i, f in enumerate(notes))
    x += 0.5 * brass(t, 0.36, 261.63, 0.9)  # C4 under the last note
    x = one_pole_lowpass(x, 5000)
    return [normalise(fade(x, 0.004, 0.3), -6)]


SOUNDS = {
    "test_stereo.wav": sound_test_stereo,
    "CubeSelect.wav": sound_cube_select,
    "BadSelect.wav": sound_bad_select,
    "CubeSwap.wav": sound_cube_swap,
    "PathClear.wav": sound_path_clear,
    "Death.wav": sound_death,
    "Win.wav": sound_win,
}


# ---------------------------------------------------------------- font

def make_font(out_dir):
    font = TTFont(DEJAVU_MONO, recalcTimestamp=False)
    names = font["name"]
    names.names = [n for n in names.names if n.nameID not in (16, 17, 21, 22)]
    for rec in names.names:
        if rec.nameID in (1, 3, 4, 6):
            rec.string = FONT_NAME
    font.save(os.path.join(out_dir, FONT_NAME + ".ttf"))
    shutil.copyfile(DEJAVU_COPYRIGHT, os.path.join(out_dir, FONT_NAME + "-LICENSE.txt"))


# ---------------------------------------------------------------- PNG

def write_png(path, rgba):
    """Write an HxWx4 uint8 array as an 8-bit RGBA PNG."""
    h, w, _ = rgba.shape
    rows = rgba.reshape(h, w * 4).astype(np.int16)
    prev = np.vstack([np.zeros((1, w * 4), np.int16), rows[:-1]])
    left = np.hstack([np.zeros((h, 4), np.int16), rows[:, :-4]])
    upleft = np.hstack([np.zeros((h, 4), np.int16), prev[:, :-4]])
    p = left + prev - upleft
    pa, pb, pc = np.abs(p - left), np.abs(p - prev), np.abs(p - upleft)
    paeth = np.where((pa <= pb) & (pa <= pc), left, np.where(pb <= pc, prev, upleft))
    candidates = [rows, rows - left, rows - prev, rows - (left + prev) // 2, rows - paeth]
    candidates = [(c % 256).astype(np.uint8) for c in candidates]
    # Per row, keep the filter with the smallest sum of signed residuals.
    cost = np.stack([np.abs(c.astype(np.int8).astype(np.int32)).sum(axis=1) for c in candidates])
    best = cost.argmin(axis=0)
    raw = bytearray()
    for y in range(h):
        raw.append(int(best[y]))
        raw += candidates[best[y]][y].tobytes()

    def chunk(tag, data):
        body = tag + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


def read_png(path):
    """Decode an 8-bit RGBA, non-interlaced PNG into an HxWx4 uint8 array."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", path
    pos, idat = 8, b""
    while pos < len(data):
        n, tag = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        assert struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0] == zlib.crc32(tag + body)
        if tag == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif tag == b"IDAT":
            idat += body
        pos += 12 + n
    assert (depth, ctype, interlace) == (8, 6, 0), path
    raw = zlib.decompress(idat)
    stride = w * 4
    assert len(raw) == h * (stride + 1), path
    out = bytearray()
    prev = bytearray(stride)
    for y in range(h):
        ftype = raw[y * (stride + 1)]
        line = raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)]
        if ftype == 0:
            cur = bytearray(line)
        elif ftype == 2:
            cur = bytearray((a + b) & 255 for a, b in zip(line, prev))
        else:
            cur = bytearray(stride)
            for x in range(stride):
                a = cur[x - 4] if x >= 4 else 0
                b = prev[x]
                if ftype == 1:
                    pred = a
                elif ftype == 3:
                    pred = (a + b) >> 1
                else:
                    c = prev[x - 4] if x >= 4 else 0
                    p = a + b - c
                    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                    pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                cur[x] = (line[x] + pred) & 255
        out += cur
        prev = cur
    return np.frombuffer(bytes(out), np.uint8).reshape(h, w, 4)


# ---------------------------------------------------------------- drawing

class Canvas:
    """Float RGB picture (0..255) with anti-aliased shape fills."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.rgb = np.zeros((h, w, 3))

    def region(self, x0, y0, x1, y1):
        x0, y0 = max(0, int(math.floor(x0)) - 1), max(0, int(math.floor(y0)) - 1)
        x1, y1 = min(self.w, int(math.ceil(x1)) + 2), min(self.h, int(math.ceil(y1)) + 2)
        if x0 >= x1 or y0 >= y1:
            return None
        ys, xs = np.mgrid[y0:y1, x0:x1]
        return (slice(y0, y1), slice(x0, x1)), xs + 0.5, ys + 0.5

    def blend(self, sl, alpha, colour):
        a = alpha[..., None]
        self.rgb[sl] = self.rgb[sl] * (1 - a) + np.asarray(colour, float) * a

    def add(self, sl, amount, colour):
        self.rgb[sl] += amount[..., None] * np.asarray(colour, float)

    def rect(self, x0, y0, x1, y1, colour, alpha=1.0):
        """Pixel-aligned rectangle, no anti-aliasing."""
        x0, y0 = max(0, int(x0)), max(0, int(y0))
        x1, y1 = min(self.w, int(x1)), min(self.h, int(y1))
        if x0 < x1 and y0 < y1:
            sl = (slice(y0, y1), slice(x0, x1))
            self.blend(sl, np.full((y1 - y0, x1 - x0), alpha), colour)

    def vgradient(self, stops):
        """Vertical gradient through (position 0..1, colour) stops."""
        pos = np.array([p for p, _ in stops])
        cols = np.array([c for _, c in stops], float)
        y = (np.arange(self.h) + 0.5) / self.h
        for ch in range(3):
            self.rgb[:, :, ch] = np.interp(y, pos, cols[:, ch])[:, None]

    def glow(self, cx, cy, radius, colour, strength):
        got = self.region(cx - 3 * radius, cy - 3 * radius, cx + 3 * radius, cy + 3 * radius)
        if got:
            sl, xs, ys = got
            r2 = ((xs - cx) ** 2 + (ys - cy) ** 2) / radius ** 2
            self.add(sl, strength * np.exp(-r2), colour)

    def to_rgba(self):
        # A little ordered dither keeps the dark gradients from banding.
        bayer = np.array([[0, 8, 2, 10], [12, 4, 14, 6], [3, 11, 1, 9], [15, 7, 13, 5]]) / 16 - 0.47
        d = np.tile(bayer, (self.h // 4 + 1, self.w // 4 + 1))[:self.h, :self.w]
        rgb = np.clip(np.floor(self.rgb + 0.5 + d[..., None]), 0, 255).astype(np.uint8)
        alpha = np.full((self.h, self.w, 1), 255, np.uint8)
        return np.concatenate([rgb, alpha], axis=2)


def convex_distance(pts, xs, ys):
    """Signed distance to the edges of a convex polygon, positive inside."""
    area = sum(pts[i][0] * pts[(i + 1) % len(pts)][1] - pts[(i + 1) % len(pts)][0] * pts[i][1]
               for i in range(len(pts)))
    sign = 1 if area > 0 else -1
    d = np.full(xs.shape, np.inf)
    for i in range(len(pts)):
        (ax, ay), (bx, by) = pts[i], pts[(i + 1) % len(pts)]
        ex, ey = bx - ax, by - ay
        length = math.hypot(ex, ey)
        d = np.minimum(d, sign * (ex * (ys - ay) - ey * (xs - ax)) / length)
    return d


def fill_polygon(cv, pts, colour, border=0.0, border_colour=(0, 0, 0)):
    xs_ = [p[0] for p in pts]
    ys_ = [p[1] for p in pts]
    got = cv.region(min(xs_), min(ys_), max(xs_), max(ys_))
    if not got:
        return
    sl, xs, ys = got
    d = convex_distance(pts, xs, ys)
    if border > 0:
        cv.blend(sl, np.clip(d + 0.5, 0, 1), border_colour)
        cv.blend(sl, np.clip(d - border + 0.5, 0, 1), colour)
    else:
        cv.blend(sl, np.clip(d + 0.5, 0, 1), colour)


def rounded_rect_distance(xs, ys, x0, y0, x1, y1, r):
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2
    hx, hy = (x1 - x0) / 2 - r, (y1 - y0) / 2 - r
    qx, qy = np.abs(xs - cx) - hx, np.abs(ys - cy) - hy
    outside = np.hypot(np.maximum(qx, 0), np.maximum(qy, 0))
    inside = np.minimum(np.maximum(qx, qy), 0)
    return r - (outside + inside)


def box_blur(a, radius, passes=3):
    """Approximate Gaussian blur of a 2-D array with repeated box filters."""
    for _ in range(passes):
        for axis in (0, 1):
            pad = [(0, 0), (0, 0)]
            pad[axis] = (radius + 1, radius)
            c = np.cumsum(np.pad(a, pad, mode="edge"), axis=axis)
            if axis == 0:
                a = (c[2 * radius + 1:] - c[:-2 * radius - 1]) / (2 * radius + 1)
            else:
                a = (c[:, 2 * radius + 1:] - c[:, :-2 * radius - 1]) / (2 * radius + 1)
    return a


def shade(colour, f, toward_white=0.0):
    c = np.asarray(colour, float) * f
    return c + (255 - c) * toward_white


# 5x7 pixel font: each glyph is seven rows of five bits, top row first.
GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "I": ["01110", "00100", "00100", "00100", "00100", "00100", "01110"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "L": ["10000", "10000", "10000", "10000", "10000", "10000", "11111"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    "O": ["01110", "10001", "10001", "10001", "10001", "10001", "01110"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "Z": ["11111", "00001", "00010", "00100", "01000", "10000", "11111"],
    "0": ["01110", "10001", "10011", "10101", "11001", "10001", "01110"],
    "1": ["00100", "01100", "00100", "00100", "00100", "00100", "01110"],
    "2": ["01110", "10001", "00001", "00010", "00100", "01000", "11111"],
    "3": ["11111", "00010", "00100", "00010", "00001", "10001", "01110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
    "!": ["00100", "00100", "00100", "00100", "00100", "00000", "00100"],
    "?": ["01110", "10001", "00001", "00010", "00100", "00000", "00100"],
    ".": ["00000", "00000", "00000", "00000", "00000", "01100", "01100"],
    "-": ["00000", "00000", "00000", "11111", "00000", "00000", "00000"],
    " ": ["00000"] * 7,
}


def text_width(text, scale, bold=False):
    return ((7 if bold else 6) * len(text) - 1) * scale


def text_cells(text, x, y, scale, bold=False):
    """Yield (char index, left, top) of each lit pixel of `text`.

    Bold glyphs are smeared one pixel to the right (six pixels wide)."""
    advance = 7 if bold else 6
    for i, ch in enumerate(text):
        for row, bits in enumerate(GLYPHS[ch]):
            if bold:
                bits = "".join("1" if "1" in bits[max(0, c - 1):c + 1] else "0" for c in range(6))
            for col, bit in enumerate(bits):
                if bit == "1":
                    yield i, x + (advance * i + col) * scale, y + row * scale


def draw_text_shadow(cv, text, x, y, scale, offset, blur, strength, bold=False):
    mask = np.zeros((cv.h, cv.w))
    for _, cx, cy in text_cells(text, x + offset, y + offset, scale, bold):
        mask[cy:cy + scale, cx:cx + scale] = 1
    mask = box_blur(mask, blur)
    cv.blend((slice(None), slice(None)), np.clip(mask * strength, 0, 1), (0, 0, 0))


def draw_block_text(cv, text, x, y, scale, colour_of, gap=1, bevel=None, bold=False):
    """Blocky text: every font pixel is a small bevelled tile."""
    if bevel is None:
        bevel = max(1, scale // 5)
    for i, cx, cy in text_cells(text, x, y, scale, bold):
        col = colour_of(i)
        s = scale - gap
        cv.rect(cx, cy, cx + s, cy + s, shade(col, 0.6))
        cv.rect(cx, cy, cx + s - bevel, cy + s - bevel, shade(col, 1.0, 0.45))
        cv.rect(cx + bevel, cy + bevel, cx + s - bevel, cy + s - bevel, col)


# Isometric view: the viewer looks along -(1,1,1); screen y grows downwards.
COS30 = math.cos(math.radians(30))
LIGHT = np.array([0.3, 1.0, 0.6]) / np.linalg.norm([0.3, 1.0, 0.6])
CUBE_FACES = [  # (normal, corner indices) on the unit cube corners below
    ((0, 1, 0), (2, 3, 7, 6)), ((0, -1, 0), (0, 4, 5, 1)),
    ((1, 0, 0), (1, 5, 7, 3)), ((-1, 0, 0), (0, 2, 6, 4)),
    ((0, 0, 1), (4, 6, 7, 5)), ((0, 0, -1), (0, 1, 3, 2)),
]
CUBE_CORNERS = np.array([[x, y, z] for z in (-1, 1) for y in (-1, 1) for x in (-1, 1)]) * 0.5


def iso(p, ox, oy, s):
    x, y, z = p
    return ox + (x - z) * COS30 * s, oy + ((x + z) * 0.5 - y) * s


def draw_cube(cv, centre, size, colour, ox, oy, s, rot=None, border=1.6):
    """Flat-shaded cube: lit faces lighter, thin black edges."""
    rot = np.eye(3) if rot is None else rot
    corners = (CUBE_CORNERS * size) @ rot.T + np.asarray(centre, float)
    view = np.array([1.0, 1.0, 1.0])
    for normal, idx in CUBE_FACES:
        n = rot @ np.array(normal, float)
        if n @ view <= 1e-6:
            continue
        light = 0.38 + 0.7 * max(0.0, float(n @ LIGHT))
        col = shade(colour, min(light, 1.0), 0.12 * max(0.0, n[1]))
        pts = [iso(corners[i], ox, oy, s) for i in idx]
        fill_polygon(cv, pts, col, border=border)


def rotation(ax, ay, az):
    cx, sx, cy, sy, cz, sz = (math.cos(ax), math.sin(ax), math.cos(ay),
                              math.sin(ay), math.cos(az), math.sin(az))
    rx = np.array([[1, 0, 0], [0, cx, -sx], [0, sx, cx]])
    ry = np.array([[cy, 0, sy], [0, 1, 0], [-sy, 0, cy]])
    rz = np.array([[cz, -sz, 0], [sz, cz, 0], [0, 0, 1]])
    return rz @ ry @ rx


def make_title(path):
    cv = Canvas(1024, 1024)
    cv.vgradient([(0.0, (8, 9, 20)), (0.12, (12, 13, 30)), (0.5, (26, 22, 52)),
                  (0.8, (14, 14, 30)), (1.0, (6, 6, 12))])
    rng = np.random.default_rng(5)
    # Faint specks of light.
    for _ in range(90):
        x, y = rng.uniform(0, 1024), rng.uniform(100, 900)
        cv.glow(x, y, rng.uniform(0.8, 1.6), (200, 210, 255), rng.uniform(0.1, 0.35))

    n, s = 5, 44.0
    ox, oy = 512.0, 530.0  # screen position of the block centre
    cv.glow(ox, oy, 260, (70, 60, 150), 0.35)

    # Soft shadow under the block.
    mask = np.zeros((cv.h, cv.w))
    floor = [iso(p, ox, oy, s) for p in ((-2.5, -2.6, -2.5), (2.8, -2.6, -2.5),
                                          (2.8, -2.6, 2.8), (-2.5, -2.6, 2.8))]
    got = cv.region(min(p[0] for p in floor), min(p[1] for p in floor),
                    max(p[0] for p in floor), max(p[1] for p in floor))
    sl, xs, ys = got
    mask[sl] = np.clip(convex_distance(floor, xs, ys) + 0.5, 0, 1)
    cv.blend((slice(None), slice(None)), box_blur(mask, 14) * 0.7, (0, 0, 0))

    # Shell colours. The near corner is cut away down to the grey core, and
    # a blue route on the left face joins two glowing cubes.
    core = {c for c in np.ndindex(n, n, n) if all(0 < v < n - 1 for v in c)}
    removed = {c for c in np.ndindex(n, n, n) if min(c) >= 2} - core
    route = [(0, 3, 4), (0, 2, 4), (1, 2, 4), (1, 1, 4), (2, 1, 4), (3, 1, 4), (4, 1, 4)]
    colours = {}
    for c in np.ndindex(n, n, n):
        if c in core:
            colours[c] = GREY
        elif c in route:
            colours[c] = BLUE
        else:
            others = [col for col in PALETTE if col != BLUE] if c[2] == n - 1 else PALETTE
            colours[c] = others[int(rng.integers(0, len(others)))]
    for c in removed:
        del colours[c]
    for c in sorted(colours, key=lambda c: (sum(c), c)):
        draw_cube(cv, np.array(c, float) - (n - 1) / 2, 0.88, colours[c], ox, oy, s)
    for c in (route[0], route[-1]):
        x, y = iso(np.array(c, float) - (n - 1) / 2 + (0, 0, 0.45), ox, oy, s)
        cv.glow(x, y, s * 0.6, (150, 210, 255), 0.5)
        cv.glow(x, y, s * 0.2, (255, 255, 255), 0.55)

    # A green group flying out of the cut-away corner, given as screen
    # offsets in cube units, size and tumble angles.
    flying = [((1.3, -2.3), 0.8, (0.3, 0.2, 0.1)), ((2.5, -3.8), 0.75, (0.7, 0.4, 0.3)),
              ((3.9, -4.5), 0.7, (1.1, 0.5, 0.7)), ((5.3, -4.7), 0.62, (1.5, 0.9, 1.0)),
              ((6.5, -4.4), 0.52, (2.0, 1.2, 1.4))]
    for k, ((dx, dy), size, ang) in enumerate(flying):
        y = 3.0 + k
        xz_diff, xz_sum = dx / COS30, 2 * (dy + y)
        pos = ((xz_sum + xz_diff) / 2, y, (xz_sum - xz_diff) / 2)
        cv.glow(*iso(pos, ox, oy, s), s * 0.9, (70, 140, 25), 0.3)
        draw_cube(cv, pos, size, GREEN, ox, oy, s, rot=rotation(*ang))

    # Title and invitation.
    title = "CUBE SHELL"
    scale = 13
    tx = (1024 - text_width(title, scale, True)) // 2
    ty = 150
    draw_text_shadow(cv, title, tx, ty, scale, 7, 5, 0.9, True)
    letter_colours = [PINK, BLUE, GREEN, ORANGE, None, PURPLE, PINK, BLUE, GREEN, ORANGE]
    draw_block_text(cv, title, tx, ty, scale, lambda i: letter_colours[i], gap=2, bold=True)

    prompt = "PRESS SPACE OR CLICK TO START"
    ps = 4
    pw = text_width(prompt, ps)
    px, py = (1024 - pw) // 2, 810
    pad_x, pad_y = 26, 16
    bx0, by0, bx1, by1 = px - pad_x, py - pad_y, px + pw + pad_x, py + 7 * ps + pad_y
    got = cv.region(bx0, by0, bx1, by1)
    sl, xs, ys = got
    d = rounded_rect_distance(xs, ys, bx0, by0, bx1, by1, 14)
    cv.blend(sl, np.clip(d + 0.5, 0, 1) * 0.85, (6, 6, 14))
    cv.blend(sl, np.clip(d + 0.5, 0, 1) * np.clip(2.5 - d, 0, 1), BLUE)
    draw_text_shadow(cv, prompt, px, py, ps, 2, 2, 0.8)
    draw_block_text(cv, prompt, px, py, ps, lambda i: (235, 240, 255), gap=0, bevel=1)
    write_png(path, cv.to_rgba())


# The rules and controls screens draw the background picture at x = 128 and their text from
# x = 200 in the font of height 24; the panel behind the text keeps PANEL_MARGIN on each side of
# the longest line's ink.
BACKGROUND_X = 128
SCREEN_TEXT_LEFT = 200
SCREEN_TEXT_HEIGHT = 24
LONGEST_SCREEN_LINE = "- If any cubes become stranded, never to be connected, the game is over"
PANEL_MARGIN = 25


def panel_columns(font):
    """The panel's left and right edges in picture pixels, centred on the longest line's ink."""
    x0, _, x1, _ = text_ink(font, LONGEST_SCREEN_LINE, SCREEN_TEXT_LEFT - BACKGROUND_X, 0, SCREEN_TEXT_HEIGHT)
    return x0 - PANEL_MARGIN, x1 + PANEL_MARGIN


def make_background(path, font):
    cv = Canvas(1024, 1024)
    cv.vgradient([(0.0, (14, 17, 28)), (0.3, (24, 30, 46)), (0.7, (18, 22, 36)),
                  (1.0, (8, 10, 16))])
    # A faint pattern of stacked cubes across the picture.
    s = 30.0
    base = cv.rgb[:, 0].copy()
    for gy in range(-1, 25):
        for gx in range(-1, 22):
            cx = (gx + 0.5 * (gy % 2)) * 2 * COS30 * s
            cy = gy * 1.5 * s
            lift = 3 + 3 * math.sin(gx * 1.7 + gy * 0.9) ** 2
            top = [(cx, cy - s), (cx + COS30 * s, cy - s / 2), (cx, cy), (cx - COS30 * s, cy - s / 2)]
            left = [(cx - COS30 * s, cy - s / 2), (cx, cy), (cx, cy + s), (cx - COS30 * s, cy + s / 2)]
            right = [(cx, cy), (cx + COS30 * s, cy - s / 2), (cx + COS30 * s, cy + s / 2), (cx, cy + s)]
            row = base[min(1023, max(0, int(cy)))]
            for face, f in ((top, 1.0), (left, 0.45), (right, 0.0)):
                fill_polygon(cv, face, row + lift * f + 1, border=1.0, border_colour=row * 0.8)
    # The panel behind the rules text.
    (px0, px1), py0, py1 = panel_columns(font), 258, 792
    got = cv.region(px0 - 40, py0 - 40, px1 + 40, py1 + 40)
    sl, xs, ys = got
    d = rounded_rect_distance(xs, ys, px0, py0, px1, py1, 26)
    cv.blend(sl, np.clip(0.55 * (1 - np.clip(-d / 24, 0, 1)), 0, 1) * (d < 0), (0, 0, 0))
    cv.blend(sl, np.clip(d + 0.5, 0, 1), (56, 66, 92))
    inner = np.clip(d - 2 + 0.5, 0, 1)
    u = np.clip((ys - py0) / (py1 - py0), 0, 1)[..., None]
    cv.blend(sl, inner, np.array([21, 25, 38]) * (1 - u) + np.array([14, 17, 27]) * u)
    # A strip of small cubes in the game colours above the panel.
    count, cs = 15, 17.0
    for i in range(count):
        cx = 512 + (i - (count - 1) / 2) * cs * 2.2 * COS30
        draw_cube(cv, (0, 0, 0), 0.95, shade(PALETTE[i % 5], 0.75), cx, 200, cs, border=1.2)
    write_png(path, cv.to_rgba())


# The end screens: the box picture's top-left corner on the screen, and each text with the
# left edge of its rectangle; both start 320 pixels from the top in the font of height 80.
BOX_AT = (384, 100)
END_TEXTS = (("GAME OVER!", 445), ("YOU WIN!", 480))
END_TEXT_TOP = 320
END_TEXT_HEIGHT = 80
BOX_SIZE = (500, 180)  # the rounded box inside the 512 x 512 picture
BOX_BORDER = 6


def text_ink(font, text, left, top, height):
    """Screen box (x0, y0, x1, y1) of a single line's ink as the game's font draws it: a
    positive height is the whole cell, ascent plus descent; the hinted glyphs are scaled to
    whole pixels per em, and the pen moves by whole pixels."""
    hhea = font["hhea"]
    em = font["head"].unitsPerEm
    cell_scale = height / (hhea.ascent - hhea.descent)
    scale = round(cell_scale * em) / em
    cmap = font.getBestCmap()
    glyf, hmtx = font["glyf"], font["hmtx"]
    baseline = top + hhea.ascent * cell_scale
    x0 = y0 = float("inf")
    x1 = y1 = float("-inf")
    pen = left
    for ch in text:
        name = cmap[ord(ch)]
        g = glyf[name]
        if g.numberOfContours:
            x0 = min(x0, pen + g.xMin * scale)
            x1 = max(x1, pen + g.xMax * scale)
            y0 = min(y0, baseline - g.yMax * scale)
            y1 = max(y1, baseline - g.yMin * scale)
        pen += round(hmtx[name][0] * scale)
    return x0, y0, x1, y1


def box_rect(font):
    """The box in picture pixels, centred on the two end texts: vertically on their ink,
    horizontally on the middle between the centres of their ink, which lie apart by a few
    pixels at their given positions."""
    inks = [text_ink(font, text, left, END_TEXT_TOP, END_TEXT_HEIGHT) for text, left in END_TEXTS]
    cx = sum((ink[0] + ink[2]) / 2 for ink in inks) / len(inks) - BOX_AT[0]
    cy = (inks[0][1] + inks[0][3]) / 2 - BOX_AT[1]
    w, h = BOX_SIZE
    return cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2


def make_box(path, font):
    w = h = 512
    rgb = np.zeros((h, w, 3))
    rgb[:] = MAGENTA
    x0, y0, x1, y1 = box_rect(font)
    r = 26
    ys, xs = np.mgrid[0:h, 0:w] + 0.5
    d = rounded_rect_distance(xs, ys, x0, y0, x1, y1, r)
    inside = d >= 0
    # The border runs from pink through purple to blue along the box.
    u = np.clip((xs - x0) / (x1 - x0), 0, 1)
    border = np.empty((h, w, 3))
    for ch in range(3):
        border[..., ch] = np.interp(u, [0, 0.5, 1], [PINK[ch], PURPLE[ch], BLUE[ch]])
    fill = np.array([30, 30, 40], float)
    t = np.clip(d - BOX_BORDER + 0.5, 0, 1)[..., None]
    box = border * (1 - t) + fill * t
    # A faint highlight just inside the border.
    hl = (np.clip(d - 8 + 0.5, 0, 1) * np.clip(9.5 - d, 0, 1))[..., None]
    box = box * (1 - hl * 0.5) + np.array([60, 60, 80]) * hl * 0.5
    rgb[inside] = box[inside]
    rgba = np.concatenate([np.round(rgb).astype(np.uint8), np.full((h, w, 1), 255, np.uint8)], 2)
    write_png(path, rgba)


# ---------------------------------------------------------------- ground model

GROUND_CELLS = 64
GROUND_SIZE = 2000.0
# The scene places the model at y = -150 and the physics plane's surface lies at y = -149;
# the lit pass draws every model at 0.9 of its size about its origin.
GROUND_Y = -150.0
PLANE_Y = -149.0
DRAW_SCALE = 0.9
# Released cubes come to rest within about 570 units of the centre (a whole 9-shell thrown
# off, on the plane): the drawn ground lies on the plane out to LANDING_RADIUS, dips only
# below it out to HILL_RADIUS and rises into hills beyond.
LANDING_RADIUS = 650.0
HILL_RADIUS = 810.0
LEVEL = (PLANE_Y - GROUND_Y) / DRAW_SCALE  # the model height drawn at the plane
# The effect's point light (res/Effect.fx) lights each vertex up to LIGHT_RANGE from it and none
# beyond; the model is lit at its full size, placed at y = GROUND_Y. A range that cut through
# the lit ground would show as a row of triangle teeth, some corners lit and some not: over
# the last LIGHT_FADE before the range the normals turn until they are square to the light,
# so its light fades to nothing there.
LIGHT_POS = np.array([100.0, 100.0, -100.0])
LIGHT_RANGE = 1000.0
LIGHT_FADE = 200.0
LIGHT_ATTENUATION = (0.5, 0.01)


def light_term(positions, normals):
    """The point light's share of each vertex's colour, as the effect computes it."""
    world = positions + np.array([0.0, GROUND_Y, 0.0])
    to_light = LIGHT_POS - world
    d = np.linalg.norm(to_light, axis=-1)
    s = np.sum(normals * to_light, axis=-1) / d
    return np.where((s >= 0) & (d <= LIGHT_RANGE), s / (LIGHT_ATTENUATION[0] + LIGHT_ATTENUATION[1] * d), 0.0)


def smoothstep(x):
    x = min(1.0, max(0.0, x))
    return x * x * (3 - 2 * x)


def ground_height(x, z, jitter):
    r = math.hypot(x, z) * DRAW_SCALE  # as drawn
    bumps = (3.0 * math.sin(x / 137 + 0.5) * math.cos(z / 171 - 0.3)
             + 2.0 * math.sin((x + z) / 89 + 1.3)
             + 1.2 * math.sin((0.6 * x - z) / 53)
             + jitter)  # within +-7.4
    dip = 0.5 * (bumps + 7.4)  # 0 .. 7.4, never a rise
    h = LEVEL - smoothstep((r - LANDING_RADIUS) / 120) * dip
    rim = min(1.0, max(0.0, (r - HILL_RADIUS) / 450))
    return h + 9.0 * rim * rim * (1.0 + math.sin(x / 97) * math.cos(z / 113))


def make_ground(path):
    n = GROUND_CELLS
    rng = np.random.default_rng(7)
    jitter = rng.uniform(-1.2, 1.2, (n + 1, n + 1))
    step = GROUND_SIZE / n
    coord = [-GROUND_SIZE / 2 + i * step for i in range(n + 1)]
    height = np.array([[ground_height(coord[i], coord[j], jitter[i, j]) for j in range(n + 1)]
                       for i in range(n + 1)])  # height[i, j] at x = coord[i], z = coord[j]
    gx, gz = np.gradient(height, step)
    normals = np.stack([-gx, np.ones_like(height), -gz], axis=2)
    normals /= np.linalg.norm(normals, axis=2, keepdims=True)
    xs, zs = np.meshgrid(coord, coord, indexing="ij")
    to_light = LIGHT_POS - np.stack([xs, height + GROUND_Y, zs], axis=2)
    d = np.linalg.norm(to_light, axis=2, keepdims=True)
    to_light /= d
    square = normals - np.sum(normals * to_light, axis=2, keepdims=True) * to_light
    square /= np.linalg.norm(square, axis=2, keepdims=True)
    t = np.clip((d - (LIGHT_RANGE - LIGHT_FADE)) / LIGHT_FADE, 0, 1)
    t = t * t * (3 - 2 * t)
    normals = normals * (1 - t) + square * t
    normals /= np.linalg.norm(normals, axis=2, keepdims=True)

    def index(i, j):
        return i * (n + 1) + j + 1  # OBJ indices start at 1

    def pos(i, j):
        return np.array([coord[i], height[i, j], coord[j]])

    faces = []
    for i in range(n):
        for j in range(n):
            a, b, c, d = (i, j), (i + 1, j), (i + 1, j + 1), (i, j + 1)
            # Alternate the diagonal; each triangle starts at a different
            # corner so the two halves of a cell get their own shade.
            tris = [(a, b, c), (c, d, a)] if (i + j) % 2 == 0 else [(b, c, d), (d, a, b)]
            for tri in tris:
                p0, p1, p2 = (pos(*v) for v in tri)
                # The game is left-handed (x right, y up, z into the screen)
                # and treats clockwise triangles as front faces. Seen from
                # above (+y, with +x right and +z towards the top of the
                # view) a clockwise triangle is one whose cross(b-a, c-a)
                # points up, so make every triangle satisfy that.
                if np.cross(p1 - p0, p2 - p0)[1] < 0:
                    tri = (tri[0], tri[2], tri[1])
                faces.append(tri)

    lines = ["# Ground for the play field: %.0f x %.0f units, %d x %d cells." %
             (GROUND_SIZE, GROUND_SIZE, n, n),
             "# Triangles are clockwise seen from above (left-handed, y up)."]
    for i in range(n + 1):
        for j in range(n + 1):
            lines.append("v %.3f %.3f %.3f" % (coord[i], height[i, j], coord[j]))
    for i in range(n + 1):
        for j in range(n + 1):
            lines.append("vn %.5f %.5f %.5f" % tuple(normals[i, j]))
    for tri in faces:
        lines.append("f " + " ".join("%d//%d" % (index(*v), index(*v)) for v in tri))
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


# ---------------------------------------------------------------- checks

def check_wav(path, channels, min_s, max_s):
    with wave.open(path, "rb") as w:
        assert w.getnchannels() == channels, path
        assert w.getsampwidth() == 2 and w.getframerate() == RATE, path
        frames = w.getnframes()
        pcm = np.frombuffer(w.readframes(frames), "<i2").astype(float) / 32768
    secs = frames / RATE
    assert min_s <= secs <= max_s, (path, secs)
    peak_db = 20 * math.log10(np.max(np.abs(pcm)))
    assert -13 <= peak_db <= -5, (path, peak_db)
    # Starts and ends near silence, so no clicks.
    assert np.max(np.abs(pcm[:channels])) < 0.01 and np.max(np.abs(pcm[-channels:])) < 0.01, path
    return "%5.3f s, %d ch, peak %5.1f dBFS" % (secs, channels, peak_db)


def check_png(path, size):
    px = read_png(path)
    assert px.shape == (size, size, 4), path
    assert (px[..., 3] == 255).all(), path
    return px, "%dx%d RGBA" % (size, size)


def check_outputs(out):
    report = []
    lengths = {"test_stereo.wav": (0.9, 1.1), "CubeSelect.wav": (0.06, 0.09),
               "BadSelect.wav": (0.18, 0.22), "CubeSwap.wav": (0.15, 0.2),
               "PathClear.wav": (0.6, 0.8), "Death.wav": (1.1, 1.3), "Win.wav": (1.4, 1.6)}
    for name, (lo, hi) in lengths.items():
        report.append((name, check_wav(os.path.join(out, name), 2 if name == "test_stereo.wav" else 1,
                                       lo, hi)))

    font = TTFont(os.path.join(out, FONT_NAME + ".ttf"))
    ids = {rec.nameID for rec in font["name"].names}
    assert not ids & {16, 17, 21, 22}
    for i in (1, 4, 6):
        assert font["name"].getDebugName(i) == FONT_NAME
    assert font["head"].modified == TTFont(DEJAVU_MONO)["head"].modified
    report.append((FONT_NAME + ".ttf", "family %r, %d glyphs" % (FONT_NAME, len(font.getGlyphOrder()))))
    assert os.path.getsize(os.path.join(out, FONT_NAME + "-LICENSE.txt")) > 0
    report.append((FONT_NAME + "-LICENSE.txt", "DejaVu copyright file"))

    report.append(("title1024.png", check_png(os.path.join(out, "title1024.png"), 1024)[1]))
    # The panel's border, measured across its middle, leaves the same margin on each side of
    # the longest line's ink.
    font = TTFont(os.path.join(out, FONT_NAME + ".ttf"))
    background, text = check_png(os.path.join(out, "background1024.png"), 1024)
    border = np.nonzero((np.abs(background[525, :, :3].astype(int) - (56, 66, 92)).sum(axis=1) < 30))[0]
    ink0, _, ink1, _ = text_ink(font, LONGEST_SCREEN_LINE, SCREEN_TEXT_LEFT - BACKGROUND_X, 0, SCREEN_TEXT_HEIGHT)
    margins = ink0 - border[0], border[-1] + 1 - ink1
    assert abs(margins[0] - margins[1]) <= 1 and min(margins) >= 20, margins
    report.append(("background1024.png", text + ", panel margins %.0f and %.0f px" % margins))
    box, text = check_png(os.path.join(out, "box.png"), 512)
    magenta = (box[..., :3] == MAGENTA).all(axis=2)
    assert magenta[0, 0] and magenta[-1, -1] and magenta[100, 256] and magenta[400, 256]
    # The text area is box, and box pixels are never blended with magenta.
    assert not magenta[200:330, 40:470].any()
    edge = ~magenta & np.roll(magenta, 1, axis=0)
    assert (box[edge][:, 1] > 20).all()
    # Both end texts lie on the fill, centred on the box as far as one box can centre both:
    # each text's margins left and right differ by no more than the texts' centres do.
    cols = np.nonzero(~magenta[256])[0]
    rows = np.nonzero(~magenta[:, 256])[0]
    left, right = cols[0] + BOX_AT[0], cols[-1] + 1 + BOX_AT[0]
    top, bottom = rows[0] + BOX_AT[1], rows[-1] + 1 + BOX_AT[1]
    inks = [text_ink(font, t, x, END_TEXT_TOP, END_TEXT_HEIGHT) for t, x in END_TEXTS]
    spread = abs((inks[0][0] + inks[0][2]) - (inks[1][0] + inks[1][2])) / 2
    for x0, y0, x1, y1 in inks:
        assert abs((x0 - left) - (right - x1)) <= spread + 1, (x0 - left, right - x1)
        assert abs((y0 - top) - (bottom - y1)) <= 1, (y0 - top, bottom - y1)
        assert min(x0 - left, right - x1, y0 - top, bottom - y1) > BOX_BORDER + 20
    text += ", end texts off centre by %.1f px" % (spread / 2)
    report.append(("box.png", text))

    v = vn = 0
    verts, vns = [], []
    bad = 0
    with open(os.path.join(out, "ground_normals.obj")) as f:
        for line in f:
            part = line.split()
            if not part or part[0] == "#":
                continue
            if part[0] == "v":
                v += 1
                verts.append([float(x) for x in part[1:]])
            elif part[0] == "vn":
                vn += 1
                vns.append([float(x) for x in part[1:]])
            elif part[0] == "f":
                assert len(part) == 4
                a, b, c = (np.array(verts[int(p.split("//")[0]) - 1]) for p in part[1:])
                bad += np.cross(b - a, c - a)[1] <= 0
            else:
                raise AssertionError("unexpected OBJ line: " + line)
    faces = 2 * GROUND_CELLS ** 2
    assert v == vn == (GROUND_CELLS + 1) ** 2 and v < 20000 and bad == 0
    # Drawn, the ground lies on the physics plane where cubes land and only dips below it
    # out to the hills.
    verts = np.array(verts)
    drawn_r = np.hypot(verts[:, 0], verts[:, 2]) * DRAW_SCALE
    drawn_y = GROUND_Y + verts[:, 1] * DRAW_SCALE
    landing = drawn_r <= LANDING_RADIUS
    assert landing.sum() > 1000
    assert (np.abs(drawn_y[landing] - PLANE_Y) <= 0.001).all()
    assert (drawn_y[drawn_r <= HILL_RADIUS] <= PLANE_Y).all()
    # The light fades out before its range: no vertex within a cell inside it is lit by more than a
    # level of 255 above those just outside, which it does not light: no triangle across the
    # range shows it.
    light = light_term(verts, np.array(vns))
    d = np.linalg.norm(verts + np.array([0.0, GROUND_Y, 0.0]) - LIGHT_POS, axis=1)
    edge = (d > LIGHT_RANGE - GROUND_SIZE / GROUND_CELLS) & (d <= LIGHT_RANGE)
    assert edge.sum() > 50 and light[edge].max() < 1 / 255, light[edge].max()
    ys = verts[:, 1]
    report.append(("ground_normals.obj", "%d v, %d vn, %d triangles, y %.1f..%.1f" %
                   (v, vn, faces, ys.min(), ys.max())))
    return report


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(here), "res")
    os.makedirs(out, exist_ok=True)
    for name, make in SOUNDS.items():
        write_wav(os.path.join(out, name), make())
    make_font(out)
    make_title(os.path.join(out, "title1024.png"))
    font = TTFont(os.path.join(out, FONT_NAME + ".ttf"))
    make_background(os.path.join(out, "background1024.png"), font)
    make_box(os.path.join(out, "box.png"), font)
    make_ground(os.path.join(out, "ground_normals.obj"))
    for name, text in check_outputs(out):
        size = os.path.getsize(os.path.join(out, name))
        print("%-26s %8d bytes  %s" % (name, size, text))


if __name__ == "__main__":
    main()
