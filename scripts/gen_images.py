#!/usr/bin/env python3
"""Draws the built-in images (src/resources/image/*.png).

Plain artwork: gradients, rounded panels and simple glyphs. The sprite sheet
holds the 24 x 24 window-shadow cell at (261, 57) that the shadow windows
derive their alpha from (alpha = 255 - blue of the opaque cell pixels).
Run from anywhere: python3 scripts/gen_images.py
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "src", "resources", "image")

ACCENT = (0x2E, 0x8B, 0xE6)
DARK = (0x1E, 0x22, 0x2A)
MID = (0x33, 0x38, 0x44)


class Image:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]

    def get(self, x, y):
        return self.px[y * self.w + x]

    def set(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y * self.w + x] = list(c if len(c) == 4 else (*c, 255))

    def blend(self, x, y, c, cover=1.0):
        if not (0 <= x < self.w and 0 <= y < self.h) or cover <= 0:
            return
        a = (c[3] if len(c) == 4 else 255) / 255.0 * min(cover, 1.0)
        d = self.get(x, y)
        da = d[3] / 255.0
        oa = a + da * (1 - a)
        if oa <= 0:
            return
        out = [int(round((c[i] * a + d[i] * da * (1 - a)) / oa)) for i in range(3)]
        self.px[y * self.w + x] = out + [int(round(oa * 255))]

    def png(self, path):
        raw = bytearray()
        for y in range(self.h):
            raw.append(0)
            for x in range(self.w):
                raw.extend(bytes(max(0, min(255, v)) for v in self.get(x, y)))

        def chunk(tag, data):
            return (struct.pack(">I", len(data)) + tag + data
                    + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF))

        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n")
            f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)))
            f.write(chunk(b"IDAT", zlib.compress(bytes(raw), 9)))
            f.write(chunk(b"IEND", b""))


def mix(a, b, t):
    return tuple(int(round(a[i] + (b[i] - a[i]) * t)) for i in range(3))


def vgradient(img, top, bottom, x0=0, y0=0, w=None, h=None):
    w = img.w if w is None else w
    h = img.h if h is None else h
    for y in range(h):
        c = mix(top, bottom, y / max(1, h - 1))
        for x in range(w):
            img.set(x0 + x, y0 + y, c)


def rounded_rect(img, x0, y0, w, h, r, color):
    for y in range(y0, y0 + h):
        for x in range(x0, x0 + w):
            cx = min(max(x + 0.5, x0 + r), x0 + w - r)
            cy = min(max(y + 0.5, y0 + r), y0 + h - r)
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            img.blend(x, y, color, r - d + 0.5)


def ring(img, cx, cy, r_out, r_in, color):
    for y in range(int(cy - r_out - 1), int(cy + r_out + 2)):
        for x in range(int(cx - r_out - 1), int(cx + r_out + 2)):
            d = math.hypot(x + 0.5 - cx, y + 0.5 - cy)
            img.blend(x, y, color, min(r_out - d + 0.5, d - r_in + 0.5))


def disc(img, cx, cy, r, color):
    ring(img, cx, cy, r, -1e9, color)


def thick_line(img, x0, y0, x1, y1, width, color):
    minx, maxx = int(min(x0, x1) - width), int(max(x0, x1) + width) + 1
    miny, maxy = int(min(y0, y1) - width), int(max(y0, y1) + width) + 1
    dx, dy = x1 - x0, y1 - y0
    ln = dx * dx + dy * dy
    for y in range(miny, maxy):
        for x in range(minx, maxx):
            px, py = x + 0.5, y + 0.5
            t = max(0.0, min(1.0, ((px - x0) * dx + (py - y0) * dy) / ln))
            d = math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))
            img.blend(x, y, color, width / 2 - d + 0.5)


def cross(img, size, color, pad):
    thick_line(img, pad, pad, size - pad, size - pad, size / 9, color)
    thick_line(img, size - pad, pad, pad, size - pad, size / 9, color)


def close_button(bg):
    img = Image(18, 18)
    if bg:
        disc(img, 9, 9, 9, bg)
    cross(img, 18, (255, 255, 255, 255), 5)
    return img


def button(w, h, face, edge, glyph):
    img = Image(w, h)
    rounded_rect(img, 0, 0, w, h, h / 5, edge)
    rounded_rect(img, 1, 1, w - 2, h - 2, h / 5 - 1, face)
    # A small mark at the left end of the face, a cross for cancel and a bar
    # for uninstall; the style sheet starts the button text to its right.
    cy = h / 2
    x0, x1 = h * 0.25, h * 0.55
    if glyph == "cancel":
        thick_line(img, x0, cy - h * 0.15, x1, cy + h * 0.15, h / 12, (255, 255, 255, 230))
        thick_line(img, x1, cy - h * 0.15, x0, cy + h * 0.15, h / 12, (255, 255, 255, 230))
    else:
        thick_line(img, x0, cy, x1, cy, h / 10, (255, 255, 255, 230))
    return img


def panel(w, h, title_h):
    img = Image(w, h)
    vgradient(img, MID, DARK)
    vgradient(img, mix(ACCENT, DARK, 0.2), mix(ACCENT, DARK, 0.5), 0, 0, w, title_h)
    for x in range(w):  # thin separators top and bottom
        img.set(x, title_h, (*mix(ACCENT, (255, 255, 255), 0.4), 255))
        img.set(x, h - 1, (*mix(DARK, (0, 0, 0), 0.5), 255))
    return img


def icon(size, background=True):
    img = Image(size, size)
    s = size / 256.0
    if background:
        rounded_rect(img, int(16 * s), int(16 * s), int(224 * s), int(224 * s), 44 * s, (*ACCENT, 255))
        rounded_rect(img, int(24 * s), int(24 * s), int(208 * s), int(104 * s), 36 * s, (255, 255, 255, 40))
    # A mouse outline over a ring: the edition mark.
    ring(img, 128 * s, 128 * s, 84 * s, 70 * s, (255, 255, 255, 255))
    rounded_rect(img, int(100 * s), int(76 * s), int(56 * s), int(104 * s), 28 * s, (255, 255, 255, 255))
    thick_line(img, 128 * s, 82 * s, 128 * s, 116 * s, 6 * s, (*ACCENT, 255))
    return img


def logo():
    img = Image(268, 70)
    disc(img, 35, 35, 30, (*ACCENT, 255))
    ring(img, 35, 35, 20, 13, (255, 255, 255, 255))
    # "OXA" from strokes.
    ring(img, 105, 35, 22, 15, (255, 255, 255, 255))
    thick_line(img, 140, 14, 176, 56, 7, (255, 255, 255, 255))
    thick_line(img, 176, 14, 140, 56, 7, (255, 255, 255, 255))
    thick_line(img, 192, 56, 211, 14, 7, (255, 255, 255, 255))
    thick_line(img, 211, 14, 230, 56, 7, (255, 255, 255, 255))
    thick_line(img, 199, 42, 223, 42, 6, (255, 255, 255, 255))
    return img


# Shadow band from the outside in; the last value is the box's edge line.
SHADOW = [9, 11, 14, 19, 24, 34, 45, 55, 67, 79, 96, 111, 75]
INSIDE = 13


def shadow_alpha(x, y):
    if x >= INSIDE and y >= INSIDE:
        return 0
    if x >= INSIDE:
        return SHADOW[y]
    if y >= INSIDE:
        return SHADOW[x]
    # Corner: the band bent round the box's corner.
    d = math.hypot(INSIDE - 1 - x, INSIDE - 1 - y)
    i = INSIDE - 1 - d
    if i < 0:
        return max(0, int(SHADOW[0] * (1 + i / 3)))
    lo = int(math.floor(i))
    hi = min(lo + 1, INSIDE - 1)
    return int(round(SHADOW[lo] + (SHADOW[hi] - SHADOW[lo]) * (i - lo)))


def sprite():
    img = Image(495, 487)
    # A sheet of small pieces: button states, arrows, dots.
    for i, c in enumerate([ACCENT, mix(ACCENT, (255, 255, 255), 0.3), mix(ACCENT, DARK, 0.3)]):
        rounded_rect(img, 10 + i * 110, 10, 100, 36, 7, (*c, 255))
    for i in range(4):
        disc(img, 30 + i * 40, 120, 14, (*mix(ACCENT, DARK, i / 4), 255))
    for i in range(6):
        thick_line(img, 20 + i * 40, 180, 34 + i * 40, 194, 4, (230, 230, 230, 255))
        thick_line(img, 34 + i * 40, 194, 48 + i * 40, 180, 4, (230, 230, 230, 255))
    for y in range(240, 480, 30):
        rounded_rect(img, 10, y, 240, 24, 5, (*mix(MID, ACCENT, (y - 240) / 240), 255))
    # The shadow cell: opaque grey, darker where the shadow is denser.
    for y in range(24):
        for x in range(24):
            v = 255 - shadow_alpha(x, y)
            img.set(261 + x, 57 + y, (v, v, v, 255))
    return img


def text_area():
    img = Image(368, 120)
    rounded_rect(img, 0, 0, 368, 120, 6, (*mix(DARK, (0, 0, 0), 0.2), 255))
    rounded_rect(img, 1, 1, 366, 118, 5, (*mix(MID, DARK, 0.5), 255))
    return img


def main():
    os.makedirs(OUT, exist_ok=True)
    images = {
        "logo": logo(),
        "background": panel(600, 380, 40),
        "sprite": sprite(),
        "close_normal": close_button(None),
        "close_hover": close_button((0xE8, 0x4B, 0x3C, 255)),
        "close_press": close_button((0xB0, 0x32, 0x28, 255)),
        "desk_icon": icon(256),
        "system_tray": icon(256),
        "tray": icon(256),
        "bg_update": panel(375, 304, 36),
        "bg_downlode": panel(375, 186, 36),
        "textEditbackground": text_area(),
    }
    states = {"normal": 0.0, "hover": 0.25, "press": -0.25}
    for kind in ("cancel", "uninstall"):
        base = MID if kind == "cancel" else ACCENT
        for state, t in states.items():
            face = mix(base, (255, 255, 255), t) if t >= 0 else mix(base, (0, 0, 0), -t)
            edge = mix(face, (0, 0, 0), 0.35)
            images["%s_%s" % (kind, state)] = button(104, 44, (*face, 255), (*edge, 255), kind)
            images["%s_%s" % (kind, state[0])] = button(94, 30, (*face, 255), (*edge, 255), kind)
    for name, img in images.items():
        img.png(os.path.join(OUT, name + ".png"))


if __name__ == "__main__":
    main()
