#!/usr/bin/env python3
"""Draws the status-bar images and writes them as PNG bytes into a C++ source file.

The images: the product glyph (a prompt chevron and a cursor bar in a rounded frame) in
black on a transparent ground; the same glyph with an amber dot cut into its lower-left
corner; and a centred amber dot. Each is 36 x 36 pixels, 8-bit RGBA, drawn 4x4
supersampled so that edges are smooth.

usage: make_icons.py OUTPUT.cpp
"""
import math
import struct
import sys
import zlib

SIZE = 36
SAMPLES = 4
AMBER = (255, 195, 40)


def inside_rounded_rect(x, y, x0, y0, x1, y1, r):
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and x0 <= x <= x1 and y0 <= y <= y1


def near_segment(x, y, ax, ay, bx, by, half_width):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 <= half_width * half_width


def glyph(x, y):
    outer = inside_rounded_rect(x, y, 2, 4, 34, 32, 6)
    inner = inside_rounded_rect(x, y, 5, 7, 31, 29, 3.5)
    frame = outer and not inner
    chevron = near_segment(x, y, 10, 12, 16, 18, 1.6) or near_segment(x, y, 16, 18, 10, 24, 1.6)
    cursor = near_segment(x, y, 19, 24, 26, 24, 1.6)
    return frame or chevron or cursor


DOT_CENTRE = (8.5, 27.5)
DOT_RADIUS = 6.5
DOT_GAP = 2.0


def signed_out(x, y):
    d = math.hypot(x - DOT_CENTRE[0], y - DOT_CENTRE[1])
    if d <= DOT_RADIUS:
        return AMBER
    if d <= DOT_RADIUS + DOT_GAP:
        return None
    return (0, 0, 0) if glyph(x, y) else None


def attention(x, y):
    return AMBER if math.hypot(x - 18, y - 18) <= 9 else None


def render(colour_at):
    rows = []
    for py in range(SIZE):
        row = bytearray()
        for px in range(SIZE):
            hits, r, g, b = 0, 0, 0, 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
                    if c is not None:
                        hits += 1
                        r, g, b = r + c[0], g + c[1], b + c[2]
            if hits:
                row += bytes((r // hits, g // hits, b // hits, round(255 * hits / SAMPLES ** 2)))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def png(rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    images = {
        "kSignedInIcon": png(render(lambda x, y: (0, 0, 0) if glyph(x, y) else None)),
        "kSignedOutIcon": png(render(signed_out)),
        "kAttentionDot": png(render(attention)),
    }
    out = ["// Written by make_icons.py at build time.", "#include <cstdint>", "#include <span>", "",
           "namespace jov_desktop::tray::images {", ""]
    for name, data in images.items():
        out.append(f"static const std::uint8_t {name}Bytes[] = {{")
        for i in range(0, len(data), 16):
            out.append("  " + ", ".join(str(b) for b in data[i:i + 16]) + ",")
        out.append("};")
        out.append(f"extern const std::span<const std::uint8_t> {name};")
        out.append(f"const std::span<const std::uint8_t> {name}({name}Bytes);")
        out.append("")
    out.append("}  // namespace jov_desktop::tray::images")
    with open(sys.argv[1], "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
