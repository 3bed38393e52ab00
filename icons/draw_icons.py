#!/usr/bin/env python3
"""Draws Brindlewick's icons: the application icons (also in every hicolor size, under
hicolor/<size>/apps/), the default window icon and the menu-bar template image. Run from
anywhere; writes next to this script.

The mark: a circle made of a thick crescent band along its left and lower side that thins to
an outline along the upper right, an oval core inside, and a narrow slit running from the
upper left into the core. Pure Python (zlib) so that it runs without extra packages.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
PURPLE = (82, 13, 194)
SAMPLES = 5  # supersampling per axis


def _inside_mark(x, y):
    """x, y in [-1, 1], y downward. True where the mark is drawn."""
    r2 = x * x + y * y
    if r2 > 1.0:
        return False
    # Inner disc shifted toward the upper right: what stays of the outer disc is the crescent.
    ix, iy = x - 0.13, y + 0.13
    inner = ix * ix + iy * iy <= 0.80 * 0.80
    if not inner:
        return True
    # Oval core, tilted along the diagonal.
    cx, cy = x - 0.10, y + 0.10
    u = (cx + cy) / math.sqrt(2)
    v = (cx - cy) / math.sqrt(2)
    core = (u / 0.44) ** 2 + (v / 0.56) ** 2 <= 1.0
    if not core:
        return False
    # The slit: a narrow band from the upper left toward the centre of the core.
    ax, ay, bx, by = -0.75, -0.55, 0.08, 0.0
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    px, py = ax + t * dx, ay + t * dy
    return (x - px) ** 2 + (y - py) ** 2 > 0.055 ** 2


def mark_coverage(size, margin):
    """Alpha coverage (0..255) of the mark in a size x size square, `margin` pixels free."""
    span = size - 2 * margin
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            hits = 0
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = ((i + (si + 0.5) / SAMPLES) - margin) / span * 2 - 1
                    y = ((j + (sj + 0.5) / SAMPLES) - margin) / span * 2 - 1
                    hits += _inside_mark(x, y)
            row.append(round(255 * hits / (SAMPLES * SAMPLES)))
        rows.append(row)
    return rows


def _rounded_square_coverage(size, radius_frac=0.22):
    rad = size * radius_frac
    rows = []
    for j in range(size):
        row = []
        for i in range(size):
            hits = 0
            for sj in range(SAMPLES):
                for si in range(SAMPLES):
                    x = i + (si + 0.5) / SAMPLES
                    y = j + (sj + 0.5) / SAMPLES
                    qx = max(rad - x, 0, x - (size - rad))
                    qy = max(rad - y, 0, y - (size - rad))
                    hits += qx * qx + qy * qy <= rad * rad
            row.append(hits / (SAMPLES * SAMPLES))
        rows.append(row)
    return rows


def app_icon_rgba(size):
    """White mark on a purple rounded square with a soft vertical gradient."""
    tile = _rounded_square_coverage(size)
    mark = mark_coverage(size, margin=max(1, round(size * 0.17)))
    out = bytearray()
    for j in range(size):
        shade = 1.0 + 0.25 * (1 - j / max(1, size - 1))
        base = [min(255, round(c * shade)) for c in PURPLE]
        for i in range(size):
            a = mark[j][i] / 255
            rgb = [round(b * (1 - a) + 255 * a) for b in base]
            out += bytes(rgb + [round(255 * tile[j][i])])
    return bytes(out)


def template_rgba(size):
    """The mark in the alpha channel, one purple colour throughout."""
    mark = mark_coverage(size, margin=1.5)
    out = bytearray()
    for row in mark:
        for a in row:
            out += bytes(PURPLE + (a,)) if a else bytes(4)
    return bytes(out)


def _chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def png(width, height, rgba, *, srgb=False, dpi_ppm=None):
    raw = b"".join(b"\0" + rgba[y * width * 4:(y + 1) * width * 4] for y in range(height))
    out = b"\x89PNG\r\n\x1a\n" + _chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    if srgb:
        out += _chunk(b"sRGB", b"\0") + _chunk(b"gAMA", struct.pack(">I", 45455))
    if dpi_ppm:
        out += _chunk(b"pHYs", struct.pack(">IIB", dpi_ppm, dpi_ppm, 1))
    out += _chunk(b"IDAT", zlib.compress(raw, 9)) + _chunk(b"IEND", b"")
    return out


def icns(pngs):
    """Apple icon container with PNG members, keyed by pixel size."""
    kinds = {16: b"icp4", 32: b"icp5", 64: b"icp6", 128: b"ic07", 256: b"ic08", 512: b"ic09"}
    body = b"".join(kinds[s] + struct.pack(">I", len(d) + 8) + d for s, d in sorted(pngs.items()))
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def ico(pngs):
    """Windows icon container with PNG members."""
    items = sorted(pngs.items())
    head = struct.pack("<HHH", 0, 1, len(items))
    offset = 6 + 16 * len(items)
    entries, data = b"", b""
    for size, d in items:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(d), offset + len(data))
        data += d
    return head + entries + data


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)


# The sizes a freedesktop desktop looks up in the hicolor icon theme.
HICOLOR_SIZES = (16, 22, 24, 32, 48, 64, 128, 256, 512)


def main():
    app = {s: png(s, s, app_icon_rgba(s), srgb=True) for s in sorted(set(HICOLOR_SIZES) | {16, 32, 48, 128, 256})}
    for size in HICOLOR_SIZES:
        folder = os.path.join("hicolor", "%dx%d" % (size, size), "apps")
        os.makedirs(os.path.join(HERE, folder), exist_ok=True)
        write(os.path.join(folder, "brindlewick.png"), app[size])
    write("32x32.png", app[32])
    write("128x128.png", app[128])
    write("128x128@2x.png", app[256])
    write("icon.icns", icns({s: app[s] for s in (16, 32, 128, 256)}))
    write("icon.ico", ico({s: app[s] for s in (16, 32, 48, 256)}))
    write("window-icon-33.png", png(33, 33, app_icon_rgba(33), srgb=True))
    write("tray-template.png", png(38, 38, template_rgba(38), srgb=True, dpi_ppm=5669))


if __name__ == "__main__":
    main()
