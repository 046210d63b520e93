#!/usr/bin/env python3
"""Draws the setup dialog's artwork and the program's icon: a kestrel hovering over evening
hills. Writes artwork.bmp (205 x 154, 16 colours, uncompressed) and setup.ico (16 x 16 and
32 x 32, each in 16 and 256 colours) beside this script. The output is committed; run this
again after changing the drawing:

    python3 src/resources/draw_artwork.py

Only the standard library is used, and the output is the same byte for byte on every run.
"""
import math
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# The 16 colours of the artwork and of the 16-colour icons.
PALETTE = [
    (0x14, 0x1c, 0x2a),  # 0 night: outlines, eye
    (0x1f, 0x3b, 0x5c),  # 1 upper sky
    (0x2f, 0x5f, 0x8f),  # 2 sky
    (0x52, 0x88, 0xb8),  # 3 sky
    (0x8c, 0xb6, 0xd6),  # 4 lower sky
    (0xd4, 0xe4, 0xea),  # 5 haze
    (0xf8, 0xea, 0xb4),  # 6 sun glow
    (0xf2, 0xbe, 0x4a),  # 7 sun, beak, feet
    (0xcf, 0x7a, 0x2e),  # 8 kestrel back
    (0x7a, 0x3e, 0x1a),  # 9 kestrel spots, wing tips
    (0x6a, 0x86, 0x4a),  # 10 far hills
    (0x45, 0x62, 0x30),  # 11 middle hills
    (0x2a, 0x42, 0x22),  # 12 near ground
    (0xa9, 0xb4, 0x6a),  # 13 field light
    (0x74, 0x7c, 0x8c),  # 14 kestrel head and tail
    (0xff, 0xff, 0xff),  # 15 white: cheek, light
]

BAYER4 = [
    [0, 8, 2, 10],
    [12, 4, 14, 6],
    [3, 11, 1, 9],
    [15, 7, 13, 5],
]


# ---- geometry -------------------------------------------------------------------------------

def inside_polygon(x, y, poly):
    hit = False
    n = len(poly)
    for i in range(n):
        x1, y1 = poly[i]
        x2, y2 = poly[(i + 1) % n]
        if (y1 > y) != (y2 > y):
            if x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
                hit = not hit
    return hit


def inside_ellipse(x, y, cx, cy, rx, ry):
    return ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0


# The kestrel in its own units: hovering, seen from below, wings spread and tail fanned.
# Returns the palette index of the bird at (u, v), or None where the bird is not.
LEFT_WING = [(-3, -4), (-12, -9), (-24, -13), (-36, -15), (-41, -15), (-33, -10),
             (-24, -4), (-14, 2), (-5, 5)]
RIGHT_WING = [(-x, y) for (x, y) in LEFT_WING]
TAIL = [(-3, 8), (3, 8), (7, 23), (0, 25), (-7, 23)]
BEAK = [(-1.6, -12.5), (1.6, -12.5), (0, -15.5)]


def kestrel(u, v):
    if inside_polygon(u, v, BEAK):
        return 7
    if inside_ellipse(u, v, 0, -9.5, 4.6, 4.4):
        if inside_ellipse(u, v, -1.9, -10.6, 0.9, 0.9) or inside_ellipse(u, v, 1.9, -10.6, 0.9, 0.9):
            return 0
        if abs(abs(u) - 2.6) < 0.7 and -9.8 < v < -6.5:   # moustache stripes
            return 0
        if abs(u) < 1.6 and v > -7.6:
            return 15
        return 14
    if inside_ellipse(u, v, 0, 1.5, 5.2, 10.5):
        if (round(u * 0.9) + round(v * 0.45)) % 3 == 0 and abs(u) < 3.5 and v > -3:
            return 9
        return 8
    if inside_polygon(u, v, TAIL):
        if v > 22.0 - abs(u) * 0.3:
            return 0
        if v > 20.5 - abs(u) * 0.3:
            return 15
        return 14
    for wing, side in ((LEFT_WING, -1), (RIGHT_WING, 1)):
        if inside_polygon(u, v, wing):
            reach = abs(u)
            if reach > 27:
                return 9   # dark primaries
            spot = (int(reach * 0.55) + int((v + 20) * 0.5)) % 4 == 0
            if spot and reach > 7:
                return 9
            return 8
    return None


# ---- artwork --------------------------------------------------------------------------------

def ridge(x, base, waves):
    return base + sum(a * math.sin(x / w + p) for (a, w, p) in waves)


def artwork():
    width, height = 205, 154
    pixels = [[0] * width for _ in range(height)]
    horizon = 104
    sun_x, sun_y = 158, 70
    bird_x, bird_y, bird_scale = 76, 44, 1.25
    for y in range(height):
        for x in range(width):
            # Sky: four bands with an ordered dither between neighbours.
            t = y / horizon * 4.0
            band = min(int(t), 3)
            frac = t - band
            sky = [1, 2, 3, 4, 5][band + (1 if frac * 16 > BAYER4[y % 4][x % 4] + 0.5 else 0)]
            colour = sky
            d = math.hypot(x - sun_x, y - sun_y)
            if d < 13:
                colour = 7
            elif d < 19 and (d - 13) / 6 * 16 < BAYER4[y % 4][x % 4] + 0.5:
                colour = 6
            far = ridge(x, 92, [(5, 21, 0.4), (3, 9, 1.7)])
            mid = ridge(x, 106, [(6, 27, 2.1), (2, 11, 0.3)])
            near = ridge(x, 124, [(5, 37, 4.0), (2, 13, 1.1)])
            if y >= far:
                colour = 10
            if y >= mid:
                colour = 11
                # Hedgerows along the middle hills.
                if y < mid + 1.5 and (x // 3) % 4 != 0:
                    colour = 12
            if y >= near:
                colour = 12
                # Furrows running towards the viewer, lit on one side.
                furrow = (x - 102) / max(y - 96, 1) * 6.0
                if (int(math.floor(furrow)) % 2 == 0) and y > near + 2:
                    colour = 13 if (x + y) % 2 == 0 or y > 140 else 12
            u = (x - bird_x) / bird_scale
            v = (y - bird_y) / bird_scale
            b = kestrel(u, v)
            if b is not None:
                colour = b
            pixels[y][x] = colour
    # A thin outline around the bird keeps it clear of the sky.
    outlined = [row[:] for row in pixels]
    for y in range(1, height - 1):
        for x in range(1, width - 1):
            if kestrel((x - bird_x) / bird_scale, (y - bird_y) / bird_scale) is not None:
                continue
            for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)):
                if kestrel((x + dx - bird_x) / bird_scale, (y + dy - bird_y) / bird_scale) is not None:
                    outlined[y][x] = 0
                    break
    return width, height, outlined


# ---- icon -----------------------------------------------------------------------------------

def icon_rgb(size, samples=4):
    """The icon drawn in true colour with antialiasing: the kestrel on a rounded sky tile."""
    rgb = [[None] * size for _ in range(size)]
    cover = [[0.0] * size for _ in range(size)]
    radius = size * 0.22
    for y in range(size):
        for x in range(size):
            acc = [0.0, 0.0, 0.0]
            inside = 0
            for sy in range(samples):
                for sx in range(samples):
                    px = x + (sx + 0.5) / samples
                    py = y + (sy + 0.5) / samples
                    # Rounded square tile.
                    qx = min(max(px, radius), size - radius)
                    qy = min(max(py, radius), size - radius)
                    if math.hypot(px - qx, py - qy) > radius:
                        continue
                    inside += 1
                    t = py / size
                    c = PALETTE[3] if t < 0.55 else PALETTE[4]
                    if t > 0.78:
                        c = PALETTE[11]
                    scale = size / 80.0
                    b = kestrel((px - size / 2) / scale, (py - size * 0.36) / scale)
                    if b is not None:
                        c = PALETTE[b]
                    for i in range(3):
                        acc[i] += c[i]
            cover[y][x] = inside / (samples * samples)
            if inside:
                rgb[y][x] = tuple(int(round(a / inside)) for a in acc)
    return rgb, cover


def nearest(colour, palette):
    best, best_d = 0, None
    for i, p in enumerate(palette):
        d = sum((a - b) ** 2 for a, b in zip(colour, p))
        if best_d is None or d < best_d:
            best, best_d = i, d
    return best


def icon_image(size, bits):
    rgb, cover = icon_rgb(size)
    if bits == 4:
        palette = list(PALETTE)
    else:
        palette = list(PALETTE)
        counts = {}
        for row in rgb:
            for c in row:
                if c is not None and c not in palette:
                    counts[c] = counts.get(c, 0) + 1
        for c, _ in sorted(counts.items(), key=lambda kv: (-kv[1], kv[0]))[:256 - len(palette)]:
            palette.append(c)
        palette += [(0, 0, 0)] * (256 - len(palette))
    index = [[0] * size for _ in range(size)]
    mask = [[1] * size for _ in range(size)]
    for y in range(size):
        for x in range(size):
            if cover[y][x] >= 0.5:
                index[y][x] = nearest(rgb[y][x], palette)
                mask[y][x] = 0
    return palette, index, mask


# ---- file formats ---------------------------------------------------------------------------

def pack_rows(index, bits):
    """Bottom-up rows of palette indices, each padded to a multiple of four bytes."""
    out = bytearray()
    for row in reversed(index):
        line = bytearray()
        if bits == 4:
            for i in range(0, len(row), 2):
                hi = row[i]
                lo = row[i + 1] if i + 1 < len(row) else 0
                line.append(hi << 4 | lo)
        elif bits == 8:
            line.extend(row)
        else:  # 1 bit: the icon's transparency mask
            for i in range(0, len(row), 8):
                byte = 0
                for j in range(8):
                    if i + j < len(row) and row[i + j]:
                        byte |= 0x80 >> j
                line.append(byte)
        while len(line) % 4:
            line.append(0)
        out += line
    return bytes(out)


def info_header(width, height, bits, image_size, colours):
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, image_size, 0, 0, colours, 0)


def palette_bytes(palette):
    return b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)


def write_bmp(path, width, height, index):
    rows = pack_rows(index, 4)
    body = info_header(width, height, 4, len(rows), 16) + palette_bytes(PALETTE) + rows
    head = struct.pack("<2sIHHI", b"BM", 14 + len(body), 0, 0, 14 + 40 + 16 * 4)
    with open(path, "wb") as f:
        f.write(head + body)


def write_ico(path, images):
    entries = bytearray()
    data = bytearray()
    offset = 6 + 16 * len(images)
    for size, bits in images:
        palette, index, mask = icon_image(size, bits)
        xor = pack_rows(index, bits)
        andm = pack_rows(mask, 1)
        blob = (info_header(size, size * 2, bits, len(xor) + len(andm), 0)
                + palette_bytes(palette) + xor + andm)
        entries += struct.pack("<BBBBHHII", size, size, 16 if bits == 4 else 0, 0, 1, bits,
                               len(blob), offset + len(data))
        data += blob
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + entries + data)


def main():
    width, height, pixels = artwork()
    write_bmp(os.path.join(HERE, "artwork.bmp"), width, height, pixels)
    write_ico(os.path.join(HERE, "setup.ico"), [(16, 4), (16, 8), (32, 4), (32, 8)])


if __name__ == "__main__":
    main()
