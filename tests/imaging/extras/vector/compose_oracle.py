#!/usr/bin/env python3
"""What a vector object composed through the work bitmap should leave on its
picture, written with numpy from the rules alone: the blend modes' formulas of
the image core (each channel of an opaque object mixed into the picture under
it), and the soft shadow (the object's alpha blurred with the fixed-point
Gaussian, moved by the offset, laid under the object in the shadow colour and
drawn over the region grown by the shadow's margin).

  compose_oracle.py DIR

DIR holds params.txt and the pictures the test drew (binary PPM):
  blend X1 Y1 X2 Y2 R G B              dest.ppm under a box of colour RGB;
                                        blend_<mode>.ppm for each mode 0..43
  shadow NAME W H X1 Y1 X2 Y2 DX DY RADIUS INTENSITY BR BG BB SR SG SB
                                        shadow_NAME.ppm: a W x H white picture
                                        under a box of colour B with a shadow of
                                        colour S
The answer is one line per picture: its name and the largest difference of
any channel from what the rules give.
"""
import colorsys
import math
import sys

import numpy as np

GREY = (21, 71, 8)  # the library's grey weights, percent of red, green, blue


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6"
    w, h = int(fields[1]), int(fields[2])
    rgb = np.frombuffer(data[pos + 1:pos + 1 + 3 * w * h], dtype=np.uint8).reshape(h, w, 3).astype(np.int64)
    return rgb[..., ::-1].copy()  # blue, green, red, as the pixels lie in memory


# ---------------------------------------------------------------- blend modes

def cos_table():
    return [int(round(64 - 64 * math.cos(i * math.pi / 255))) for i in range(256)]


def channel_mode(mode, s, d):
    """The per-channel formulas, on integer arrays."""
    clamp = lambda v: np.clip(v, 0, 255)
    div = lambda a, b: np.floor_divide(a, np.maximum(b, 1))
    def dodge(s, d):
        return np.where(s == 255, 255, np.minimum(255, div(d * 256, 255 - s)))
    def burn(s, d):
        return np.where(s == 0, 0, np.maximum(0, 255 - div((255 - d) << 8, s)))
    def soft_dodge(s, d):
        low = np.where(s == 255, 255, np.minimum(255, div(d * 128, 255 - s)))
        high = np.maximum(0, 255 - div((255 - s) << 7, d))
        return np.where(s + d < 256, low, np.where(d == 0, 0, high))
    def reflect(s, d):
        return np.where(s == 255, 255, np.minimum(255, div(d * d, 255 - s)))
    def freeze(s, d):
        return np.where(s == 0, 0, np.maximum(0, 255 - div((255 - d) * (255 - d), s)))
    if mode == 0: return s + 0 * d
    if mode == 1: return np.minimum(255, d + s)
    if mode == 2: return np.abs(d - s)
    if mode == 3: return d // np.maximum(1, s)
    if mode == 4: return (s * d) >> 8
    if mode == 5: return d | s
    if mode == 6: return d & s
    if mode == 7: return d ^ s
    if mode == 8: return np.maximum(d, s)
    if mode == 9: return np.minimum(d, s)
    if mode == 10: return (d + s) >> 1
    if mode == 11: return np.trunc(255 - (255 - d) * (255 - s) / 255.0).astype(np.int64)
    if mode == 12: return 255 - np.abs(255 - s - d)
    if mode == 13: return (d + s - (s * d) // 128) & 255
    if mode == 14: return np.where(d < 128, (s * d) >> 7, 255 - (((255 - s) * (255 - d)) >> 7))
    if mode == 15: return np.where(s < 128, (s * d) >> 7, 255 - (((255 - s) * (255 - d)) >> 7))
    if mode == 16:
        a, b = s / 255.0, d / 255.0
        v = np.where(a >= 0.5, np.sqrt(b) * (2 * a - 1) + 2 * b * (1 - a), b * b * (1 - 2 * a) + 2 * a * b)
        return np.trunc(v * 255).astype(np.int64)
    if mode == 17:
        c = 255 - (((255 - d) * (255 - s)) >> 8) - ((s * d) >> 8)
        return ((s * d) >> 8) + ((d * c) >> 8)
    if mode == 18: return dodge(s, d)
    if mode == 19: return burn(s, d)
    if mode == 20: return dodge(d, s)
    if mode == 21: return burn(d, s)
    if mode == 22: return soft_dodge(s, d)
    if mode == 23: return soft_dodge(d, s)
    if mode == 24: return reflect(s, d)
    if mode == 25: return reflect(d, s)
    if mode == 26: return freeze(s, d)
    if mode == 27: return freeze(d, s)
    if mode == 28: return clamp(d + s - 256)
    if mode == 29:
        t = np.array(cos_table())
        return np.minimum(255, t[s] + t[d])
    if mode == 30: return clamp(d + 2 * s - 256)
    return None


def hsl_mode(mode, s, d):
    out = np.empty_like(d)
    for y in range(d.shape[0]):
        for x in range(d.shape[1]):
            sr, sg, sb = (s[y, x, 2] / 255.0, s[y, x, 1] / 255.0, s[y, x, 0] / 255.0)
            dr, dg, db = (d[y, x, 2] / 255.0, d[y, x, 1] / 255.0, d[y, x, 0] / 255.0)
            sh, sl, ss = colorsys.rgb_to_hls(sr, sg, sb)
            dh, dl, ds = colorsys.rgb_to_hls(dr, dg, db)
            if mode == 34: dh = sh
            if mode == 35: ds = ss
            if mode == 36: dh, ds = sh, ss
            if mode == 37: dl = sl
            r, g, b = colorsys.hls_to_rgb(dh, dl, ds)
            out[y, x] = [int(round(b * 255)), int(round(g * 255)), int(round(r * 255))]
    return out


def ycbcr(p):
    """JFIF Y, Cb and Cr, each truncated and clamped to a byte."""
    b, g, r = p[..., 0], p[..., 1], p[..., 2]
    byte = lambda v: np.clip(np.trunc(v), 0, 255)
    y = byte(0.299 * r + 0.587 * g + 0.114 * b)
    cb = byte(-0.16874 * r - 0.33126 * g + 0.5 * b + 128)
    cr = byte(0.5 * r - 0.41869 * g - 0.08131 * b + 128)
    return y, cb, cr


def blend(mode, s, d, rows):
    """s and d are H x W x 3 arrays of blue, green, red; rows the picture rows."""
    if mode <= 30:
        return channel_mode(mode, s, d)
    out = d.copy()
    if mode in (31, 32, 33):
        c = {31: 2, 32: 1, 33: 0}[mode]
        out[..., c] = s[..., c]
    elif mode in (34, 35, 36, 37):
        out = hsl_mode(mode, s, d)
    elif mode == 38:
        grey = lambda p: (p[..., 2] * GREY[0] + p[..., 1] * GREY[1] + p[..., 0] * GREY[2]) // 100
        out[..., 2] = grey(d)
        out[..., 1] = out[..., 0] = grey(s)
    elif mode == 39:
        out[..., 0], out[..., 1] = s[..., 0], s[..., 1]
    elif mode == 40:
        dB, dG, dR = d[..., 0], d[..., 1], d[..., 2]
        sB, sG, sR = s[..., 0], s[..., 1], s[..., 2]
        r = 0.4561 * dR + 0.500484 * dG + 0.176381 * dB - 0.0434706 * sR - 0.0879388 * sG - 0.00155529 * sB
        g = -0.0400822 * dR - 0.0378246 * dG - 0.0157589 * dB + 0.378476 * sR + 0.73364 * sG - 0.0184503 * sB
        b = -0.0152161 * dR - 0.0205971 * dG - 0.00546856 * dB - 0.0721527 * sR - 0.112961 * sG + 1.2264 * sB
        out = np.stack([np.clip(np.round(v), 0, 255) for v in (b, g, r)], axis=-1).astype(np.int64)
    elif mode in (41, 42):
        take = (rows % 2 == 0) if mode == 41 else (rows % 2 == 1)
        out[take] = s[take]
    elif mode == 43:
        y, _, _ = ycbcr(s)
        _, cb, cr = ycbcr(d)
        r = y + 1.402 * (cr - 128)
        g = y - 0.34414 * (cb - 128) - 0.71414 * (cr - 128)
        b = y + 1.772 * (cb - 128)
        out = np.stack([np.clip(np.trunc(v), 0, 255) for v in (b, g, r)], axis=-1).astype(np.int64)
    return out


def check_blends(folder, x1, y1, x2, y2, colour):
    # The box's outermost pixels are partly covered by the smoothed fill: the
    # formulas are checked inside them, and the picture beyond them is untouched.
    x1, y1, x2, y2 = x1 + 1, y1 + 1, x2 - 1, y2 - 1
    dest = read_ppm(folder + "/dest.ppm")
    d = dest[y1:y2 + 1, x1:x2 + 1]
    s = np.zeros_like(d)
    s[...] = [colour[2], colour[1], colour[0]]
    rows = np.arange(y1, y2 + 1)[:, None].repeat(d.shape[1], axis=1)
    for mode in range(44):
        ours = read_ppm("%s/blend_%d.ppm" % (folder, mode))
        expected = blend(mode, s, d, rows)
        inside = np.abs(ours[y1:y2 + 1, x1:x2 + 1] - expected).max()
        # Around the box the picture stays as it was.
        outside = ours.copy()
        outside[y1 - 1:y2 + 2, x1 - 1:x2 + 2] = dest[y1 - 1:y2 + 2, x1 - 1:x2 + 2]
        worst = max(inside, np.abs(outside - dest).max())
        if worst > 1:
            inner = np.abs(ours[y1:y2 + 1, x1:x2 + 1] - expected).max(axis=2)
            yy, xx = np.unravel_index(np.argmax(inner), inner.shape)
            sys.stderr.write("blend_%d worst at %d,%d: ours %s expected %s under %s\n" % (
                mode, x1 + xx, y1 + yy, ours[y1 + yy, x1 + xx], expected[yy, xx], d[yy, xx]))
        print("blend_%d %d" % (mode, worst))


# ---------------------------------------------------------------- soft shadows

def gaussian_weights(sigma):
    t = (np.arange(201) - 100) / sigma
    k = np.exp(-t * t / 2)
    w = np.round(k * 65536 / k.sum()).astype(np.int64)
    nz = np.nonzero(w)[0]
    radius = max(1, max(100 - nz.min(), nz.max() - 100))
    return w[100 - radius:100 + radius + 1], radius


def blur(plane, sigma):
    w, r = gaussian_weights(sigma)
    h, width = plane.shape
    padded = np.pad(plane, ((0, 0), (r, r)), mode="edge")
    rows = np.full(plane.shape, 32768, dtype=np.int64)
    for i in range(2 * r + 1):
        rows += w[i] * padded[:, i:i + width]
    rows = np.clip(rows >> 16, 0, 255)
    padded = np.pad(rows, ((r, r), (0, 0)), mode="edge")
    cols = np.full(plane.shape, 32768, dtype=np.int64)
    for i in range(2 * r + 1):
        cols += w[i] * padded[i:i + h, :]
    return np.clip(cols >> 16, 0, 255)


def shadow_picture(W, H, x1, y1, x2, y2, dx, dy, radius, intensity, box, shade):
    alpha = np.zeros((H, W), dtype=np.int64)
    alpha[y1:y2 + 1, x1:x2 + 1] = 255
    colour = np.zeros((H, W, 3), dtype=np.int64)
    colour[y1:y2 + 1, x1:x2 + 1] = [box[2], box[1], box[0]]
    # The region the drawing touched: the box widened by its one-pixel pen.
    rx1, ry1, rx2, ry2 = max(x1 - 1, 0), max(y1 - 1, 0), min(x2 + 1, W - 1), min(y2 + 1, H - 1)
    m = max(2 * max(abs(dx), abs(dy)) + int(5 * radius), 1)
    grow = lambda by: (max(rx1 - by, 0), max(ry1 - by, 0), min(rx2 + by, W - 1), min(ry2 + by, H - 1))
    ix1, iy1, ix2, iy2 = grow(m // 2)
    ox1, oy1, ox2, oy2 = grow(m)
    blurred = alpha.copy()
    blurred[iy1:iy2 + 1, ix1:ix2 + 1] = blur(alpha[iy1:iy2 + 1, ix1:ix2 + 1], radius)
    # Moved by the offset within the blurred rectangle; what it leaves is 0.
    inner = blurred[iy1:iy2 + 1, ix1:ix2 + 1]
    moved = np.zeros_like(inner)
    h, w = inner.shape
    for y in range(h):
        sy = y - dy
        if 0 <= sy < h:
            lo, hi = max(0, dx), min(w, w + dx)
            if lo < hi:
                moved[y, lo:hi] = inner[sy, lo - dx:hi - dx]
    blurred[iy1:iy2 + 1, ix1:ix2 + 1] = moved
    out = np.full((H, W, 3), 255, dtype=np.int64)
    divisor = 3 - 2 * min(max(intensity, 0), 100) / 100.0
    for y in range(oy1, oy2 + 1):
        for x in range(ox1, ox2 + 1):
            a, sv = alpha[y, x], blurred[y, x]
            if a != 0:
                c, s = colour[y, x], a
            elif sv != 0:
                c = np.array([shade[2], shade[1], shade[0]])
                s = sv if intensity >= 100 else int(sv / divisor)
            else:
                continue
            out[y, x] = np.floor((c * s + 255 * (255 - s)) / 255.0 + 0.5)
    return out


def main():
    folder = sys.argv[1]
    for line in open(folder + "/params.txt"):
        f = line.split()
        if not f:
            continue
        if f[0] == "blend":
            x1, y1, x2, y2, r, g, b = map(int, f[1:8])
            check_blends(folder, x1, y1, x2, y2, (r, g, b))
        elif f[0] == "shadow":
            name = f[1]
            W, H, x1, y1, x2, y2, dx, dy = map(int, f[2:10])
            radius = float(f[10])
            intensity = int(f[11])
            box = tuple(map(int, f[12:15]))
            shade = tuple(map(int, f[15:18]))
            expected = shadow_picture(W, H, x1, y1, x2, y2, dx, dy, radius, intensity, box, shade)
            ours = read_ppm("%s/shadow_%s.ppm" % (folder, name))
            diff = np.abs(ours - expected)
            if diff.max() > 1:
                yy, xx = np.unravel_index(np.argmax(diff.max(axis=2)), diff.shape[:2])
                sys.stderr.write("shadow_%s worst at %d,%d: ours %s expected %s\n" % (
                    name, xx, yy, ours[yy, xx], expected[yy, xx]))
            print("shadow_%s %d" % (name, diff.max()))


main()
