#!/usr/bin/env python3
"""Draws the program's icon and writes it as a Windows .ico file: a double
helix on a rounded teal square, cut through by a red line (the double digest).

    packaging/make_icon.py OUTPUT.ico

Sizes 16, 24, 32 and 48 as 32-bit bitmaps, 256 as PNG, as Explorer expects.
Python 3 standard library only; the same bytes on every run.
"""

import math
import struct
import sys
import zlib

BITMAP_SIZES = (16, 24, 32, 48)
PNG_SIZE = 256

TEAL = (15, 94, 110)
STRAND_A = (250, 250, 245)
STRAND_B = (255, 196, 84)
RUNG = (170, 214, 222)
CUT = (226, 40, 40)


def clamp(value):
    return 0.0 if value < 0 else 1.0 if value > 1 else value


def coverage(distance, half_width, pixel):
    """How much of a pixel a band of `half_width` covers, `distance` from its
    middle (all in units of the icon's side), with one pixel of soft edge."""
    return clamp((half_width - distance) / pixel + 0.5)


def strand(x, phase):
    """The height of a strand at `x` (0 to 1 across the icon)."""
    return 0.5 + 0.27 * math.sin(2 * math.pi * (1.25 * x + 0.1) + phase)


def distance_to_strand(x, y, phase):
    value = strand(x, phase)
    slope = 0.27 * 2 * math.pi * 1.25 * math.cos(2 * math.pi * (1.25 * x + 0.1) + phase)
    return abs(y - value) / math.sqrt(1 + slope * slope)


def rounded_square(x, y, margin, radius):
    """Signed distance to a rounded square (negative inside)."""
    qx = abs(x - 0.5) - (0.5 - margin - radius)
    qy = abs(y - 0.5) - (0.5 - margin - radius)
    outside = math.hypot(max(qx, 0), max(qy, 0))
    return outside + min(max(qx, qy), 0) - radius


def over(base, colour, alpha):
    """`colour` at `alpha` over the straight RGBA `base`."""
    r, g, b, a = base
    out_a = alpha + a * (1 - alpha)
    if out_a <= 0:
        return (0.0, 0.0, 0.0, 0.0)
    mix = [(c * alpha + bc * a * (1 - alpha)) / out_a
           for c, bc in zip(colour, (r, g, b))]
    return (mix[0], mix[1], mix[2], out_a)


def pixel_colour(x, y, pixel):
    """The icon's straight RGBA (0 to 255, alpha 0 to 1) at the point (x, y)."""
    colour = (0.0, 0.0, 0.0, 0.0)
    square = rounded_square(x, y, 0.03, 0.16)
    colour = over(colour, TEAL, clamp(0.5 - square / pixel))
    if square > 0:
        return colour
    # Rungs between the strands, every eighth of the way across.
    strand_width = max(0.055, 0.9 * pixel)
    rung_width = max(0.02, 0.6 * pixel)
    for i in range(1, 8):
        rung_x = i / 8
        top, bottom = sorted((strand(rung_x, 0), strand(rung_x, math.pi)))
        if top <= y <= bottom:
            colour = over(colour, RUNG, coverage(abs(x - rung_x), rung_width, pixel))
    # The strand in front changes at each crossing.
    front = math.sin(2 * math.pi * (1.25 * x + 0.1)) >= 0
    for phase, tint in ((math.pi, STRAND_B), (0.0, STRAND_A))[::1 if front else -1]:
        colour = over(colour, tint,
                      coverage(distance_to_strand(x, y, phase), strand_width, pixel))
    # The cut: a red bar down the middle, slightly slanted.
    cut_distance = abs((x - 0.5) - 0.12 * (y - 0.5)) / math.hypot(1, 0.12)
    if 0.1 < y < 0.9:
        colour = over(colour, CUT, coverage(cut_distance, max(0.035, 0.8 * pixel), pixel))
    return colour


def render(size):
    """Rows of (r, g, b, a) bytes, top row first; four samples a pixel."""
    pixel = 1.0 / size
    offsets = (0.25, 0.75)
    rows = []
    for row in range(size):
        line = []
        for column in range(size):
            total = [0.0, 0.0, 0.0, 0.0]
            for dy in offsets:
                for dx in offsets:
                    r, g, b, a = pixel_colour((column + dx) * pixel,
                                              (row + dy) * pixel, pixel)
                    total[0] += r * a
                    total[1] += g * a
                    total[2] += b * a
                    total[3] += a
            alpha = total[3] / 4
            if alpha <= 0:
                line.append((0, 0, 0, 0))
                continue
            line.append(tuple(int(round(c / total[3])) for c in total[:3])
                        + (int(round(alpha * 255)),))
        rows.append(line)
    return rows


def bitmap_entry(size):
    """A 32-bit BGRA bitmap with its (empty) AND mask, as an .ico holds it."""
    rows = render(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(bytes((b, g, r, a)) for line in reversed(rows)
                      for r, g, b, a in line)
    mask_row = ((size + 31) // 32) * 4
    return header + pixels + bytes(mask_row * size)


def png_entry(size):
    rows = render(size)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in line) for line in rows)

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def icon():
    images = [(size, bitmap_entry(size)) for size in BITMAP_SIZES]
    images.append((PNG_SIZE, png_entry(PNG_SIZE)))
    offset = 6 + 16 * len(images)
    directory, data = b"", b""
    for size, image in images:
        side = size if size < 256 else 0  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(image),
                                 offset + len(data))
        data += image
    return struct.pack("<HHH", 0, 1, len(images)) + directory + data


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: make_icon.py OUTPUT.ico")
    with open(sys.argv[1], "wb") as f:
        f.write(icon())


if __name__ == "__main__":
    main()
