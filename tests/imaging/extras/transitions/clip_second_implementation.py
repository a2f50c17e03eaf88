# A second implementation, not an oracle: it restates the geometry of the
# clip-copy and stretched frames (the outlines' points, the stretched
# rectangles) as the engine computes it, and only the drawing comes from
# outside. The polygon, grid and blind wipes are compared with masks that
# scikit-image draws from those points (equal outside a one-pixel band around
# each outline), the HALFTONE stretches with Pillow's BOX resize (within 3
# levels), and the twists with scikit-image's affine warp (within 8 levels,
# outside a band). A rule that is wrong here and in the engine alike passes.
import os, sys
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from transition_formulas import muldiv, read_frames, rnd, scale_progress
import numpy as np
from PIL import Image
from skimage.draw import polygon
from skimage.transform import AffineTransform, warp
from scipy.ndimage import binary_dilation, binary_erosion


PARTS = []  # every outline drawn for the current frame

def poly(mask, pts):
    xs = np.array([p[0] for p in pts], float) - 0.5
    ys = np.array([p[1] for p in pts], float) - 0.5
    rr, cc = polygon(ys, xs, mask.shape)
    m = np.zeros_like(mask); m[rr, cc] = True
    PARTS.append(m)
    return m

def clip_mask(t, W, H, p):
    wp, hp = scale_progress(W, H, p)
    cx, cy = W // 2, H // 2
    m = np.zeros((H, W), bool)
    P = {
        133: [[(0, 0), (2 * wp, 0), (0, 2 * hp)]],
        134: [[(W, 0), (W - 2 * wp, 0), (W, 2 * hp)]],
        135: [[(0, H), (2 * wp, H), (0, H - 2 * hp)]],
        136: [[(W, H), (W - 2 * wp, H), (W, H - 2 * hp)]],
        137: [[(W, 0), (0, 0), (W, hp)], [(W, H), (0, H), (0, H - hp)]],
        138: [[(0, H), (0, 0), (wp, H)], [(W, H), (W, 0), (W - wp, 0)]],
        141: [[(cx, cy), (0, 0), (wp, 0)], [(cx, cy), (0, H), (0, H - hp)], [(cx, cy), (W, H), (W - wp, H)], [(cx, cy), (W, 0), (W, hp)]],
        142: [[(cx, cy), (0, 0), (0, hp)], [(cx, cy), (0, H), (wp, H)], [(cx, cy), (W, H), (W, H - hp)], [(cx, cy), (W, 0), (W - wp, 0)]],
        171: [[(0, cy - hp), (2 * wp, cy), (0, cy + hp)]],
        172: [[(W, cy - hp), (W - 2 * wp, cy), (W, cy + hp)]],
        173: [[(cx - wp, 0), (cx, 2 * hp), (cx + wp, 0)]],
        174: [[(cx - wp, H), (cx, H - 2 * hp), (cx + wp, H)]],
        175: [[(0, cy - hp), (wp, cy), (0, cy + hp)], [(W, cy - hp), (W - wp, cy), (W, cy + hp)]],
        176: [[(cx - wp, 0), (cx, 2 * hp), (cx + wp, 0)], [(cx - wp, H), (cx, H - 2 * hp), (cx + wp, H)]],
        181: [[(cx - wp, cy), (cx, cy - hp), (cx + wp, cy), (cx, cy + hp)]],
    }
    if t in P:
        for pts in P[t]:
            m |= poly(m, pts)
        return m
    if t in (177, 178):
        a, b = (wp // 2, hp // 2) if t == 178 else ((W - wp) // 2, (H - hp) // 2)
        tris = [[(0, cy - b), (a, cy), (0, cy + b)], [(W, cy - b), (W - a, cy), (W, cy + b)],
                [(cx - a, 0), (cx, b), (cx + a, 0)], [(cx - a, H), (cx, H - b), (cx + a, H)]]
        if t == 178:
            for pts in tris: m |= poly(m, pts)
        else:
            m[:] = True
            for pts in tris: m ^= poly(m, pts)
        return m
    if t == 182:
        m[:] = True
        return m ^ poly(m, [(wp - cx, cy), (cx, hp - cy), (3 * cx - wp, cy), (cx, 3 * cy - hp)])
    if t in (179, 180, 190, 191):
        # A band between two zigzags of 12 points; the "to" pair shows the
        # start picture through the band of the remaining percent.
        q = p if t in (179, 180) else 100 - p
        qw, qh = scale_progress(W, H, q)
        across = t in (179, 190)
        s_, n = (W // 10, H // 10) if across else (H // 10, W // 10)
        c0 = cy if across else cx
        b = muldiv(n, q, 100) + (qh if across else qw) // 2
        v0, v1, v2, v3 = c0 + n - b, c0 - n - b, c0 + n + b, c0 + b - n
        line = [(k * s_, v0 if k % 2 == 0 else v1) for k in range(12)]
        line += [(k * s_, v2 if k % 2 == 0 else v3) for k in range(11, -1, -1)]
        band = poly(m, line if across else [(v, u) for u, v in line])
        return band if t in (179, 180) else ~band
    if t == 183:
        a, b, G, K = wp // 2, hp // 2, 2 * cx, 2 * cy
        outer = poly(m, [(-a, cy), (cx, -b), (a + G, cy), (cx, K + b)])
        return outer ^ poly(m, [(a, cy), (cx, b), (G - a, cy), (cx, K - b)])
    if t == 184:
        # Right triangles on an 11 x 11 grid of cells a tenth of the frame,
        # their legs growing with the percent until they tile the frame.
        cw, ch = W // 10 + 1, H // 10 + 1
        a, b = muldiv(cw, p, 100), muldiv(ch, p, 100)
        if a > 0 and b > 0:
            for i in range(11):
                for j in range(11):
                    x, y = j * cw, i * ch
                    m |= poly(m, [(x - a, y - b), (x + a, y - b), (x - a, y + b)])
        return m
    if t == 114:
        cw, ch = W // 10 + 1, H // 10 + 1
        a, b = muldiv(cw, p, 50), muldiv(ch, p, 50)
        for x in range(cw, W + cw, 2 * cw):
            for y in range(ch, H + 2 * ch, 2 * ch):
                m |= poly(m, [(x - a, y - b), (x, y + b), (x + a, y - b)])
        return m
    def rect(l, t_, r, b):
        m[max(t_, 0):max(b, 0), max(l, 0):max(r, 0)] = True
    if 161 <= t <= 168:
        horizontal = t in (161, 162, 165, 166)
        n = wp if horizontal else hp
        if t >= 165:
            k = (H if horizontal else W) // 20
            if n == 0 or k == 0:
                return m
            a = muldiv(k, p, 100)
            for v in range(-k, H if horizontal else W, 3 * k):
                rect(0, v - a, W, v + a) if horizontal else rect(v - a, 0, v + a, H)
        elif n == 0:
            return m
        a = muldiv(n, p, 100)
        size = W if horizontal else H
        if t in (161, 163, 165, 167):
            for v in range(0, size, n):
                rect(v, 0, v + a, H) if horizontal else rect(0, v, W, v + a)
        else:
            for v in range(size, 0, -n):
                rect(v - a, 0, v, H) if horizontal else rect(0, v - a, W, v)
        return m
    c = min(W, H) // 10 + 1
    if t == 113:
        a = muldiv(c, p, 100)
        for x in range(c, W + c, 2 * c):
            for y in range(c, H + c, 2 * c):
                m[max(y - a, 0):max(y + a, 0), max(x - a, 0):max(x + a, 0)] = True
        return m
    if t == 116:
        a = muldiv(c, p, 50)
        for x in range(c, W + c, 2 * c):
            for y in range(c, H + c, 2 * c):
                m |= poly(m, [(x - a, y), (x, y - a), (x + a, y), (x, y + a)])
        return m
    if t == 159:
        s = H // 40 + 1; a = muldiv(s, p, 100)
        for y in range(s, H + s, 2 * s): m[max(y - a, 0):max(y + a, 0), :] = True
        return m
    if t == 160:
        s = W // 40 + 1; a = muldiv(s, p, 100)
        for x in range(s, W + s, 2 * s): m[:, max(x - a, 0):max(x + a, 0)] = True
        return m
    raise ValueError(t)

def box(E, sx, sy, sw, sh, w, h):
    part = Image.fromarray(np.ascontiguousarray(E[sy:sy + sh, sx:sx + sw]), 'RGB')
    return np.asarray(part.resize((w, h), Image.BOX)).astype(int)

class Painter:
    """The frame as the program paints it: exact copies, HALFTONE stretches
    (held to the 3-level tolerance) and shading, on top of the previous frame."""
    def __init__(self, F, W, H):
        self.F = F.astype(int).copy(); self.W, self.H = W, H
        self.tol = np.zeros((H, W), bool); self.skip = np.zeros((H, W), bool)

    def copy(self, B, sx, sy, w, h, dx, dy):
        for y in range(h):
            ty, fy = dy + y, sy + y
            if not (0 <= ty < self.H and 0 <= fy < B.shape[0]):
                continue
            x0 = max(0, -dx, -sx); x1 = min(w, self.W - dx, B.shape[1] - sx)
            if x1 > x0:
                self.F[ty, dx + x0:dx + x1] = B[fy, sx + x0:sx + x1]
                self.tol[ty, dx + x0:dx + x1] = False

    def stretch(self, B, sx, sy, sw, sh, dx, dy, dw, dh):
        # A negative destination size mirrors, as a stretch does on a device.
        flipx, flipy = dw < 0, dh < 0
        if flipx: dx, dw = dx + dw, -dw
        if flipy: dy, dh = dy + dh, -dh
        if min(sw, sh, dw, dh) <= 0:
            return
        part = box(B, sx, sy, sw, sh, dw, dh)
        if flipx: part = part[:, ::-1]
        if flipy: part = part[::-1]
        x0, y0 = max(dx, 0), max(dy, 0)
        x1, y1 = min(dx + dw, self.W), min(dy + dh, self.H)
        if x1 > x0 and y1 > y0:
            self.F[y0:y1, x0:x1] = part[y0 - dy:y1 - dy, x0 - dx:x1 - dx]
            self.tol[y0:y1, x0:x1] = True

    def shade(self, c, w, x0, y0, x1, y1):
        x0, y0, x1, y1 = max(x0, 0), max(y0, 0), min(x1, self.W), min(y1, self.H)
        if x1 > x0 and y1 > y0:
            self.F[y0:y1, x0:x1] = (np.array(c) * (1024 - w) + self.F[y0:y1, x0:x1] * w) >> 10

def stretched(t, W, H, s, S, E, col):
    # Expected frame, a mask of the pixels held to the 3-level tolerance and a
    # mask of pixels not checked (the page flips' pen line).
    p = rnd(s / 1024 * 100)
    wp, hp = scale_progress(W, H, p)
    P = Painter(S, W, H)
    full = (0, 0, W, H)
    if t == 29 or t == 30:
        d = s if t == 29 else 1024 - s
        x, y = W // 2 - ((d * (W // 2)) >> 10), H // 2 - ((d * (H // 2)) >> 10)
        if t == 30: P.copy(E, 0, 0, W, H, 0, 0)
        P.stretch(E if t == 29 else S, *full, x, y, (d * W) >> 10, (d * H) >> 10)
    elif t in (186, 187, 188, 189):
        half = W // 2
        c = [(col >> 16) & 255, (col >> 8) & 255, col & 255]
        if t in (186, 187):
            P.copy(E, half, 0, half, H, half, 0)
            if s > 512:
                a = muldiv(W, s - 512, 512) // 2
                P.copy(S, 0, 0, half, H, 0, 0); P.stretch(E, 0, 0, half, H, half - a, 0, a, H); edge = half - a
            else:
                a = muldiv(W, 512 - s, 1024)
                P.stretch(S, half, 0, half, H, half, 0, a, H); edge = half + a
        else:
            P.copy(E, 0, 0, half, H, 0, 0)
            if s > 512:
                a = muldiv(W, s - 512, 512) // 2
                P.copy(S, half, 0, half, H, half, 0); P.stretch(E, half, 0, half, H, half, 0, a, H); edge = half + a
            else:
                b = muldiv(W, s, 1024)
                P.stretch(S, 0, 0, half, H, b, 0, half - b, H); edge = b
        w = 1536 - s if s >= 512 else s + 512
        beyond = (0, edge) if s >= 512 else (edge + 1, W)
        shaded = [beyond] if t in (186, 187) else [(0, beyond[0]), (beyond[1], W)]
        for x0, x1 in shaded:
            P.shade(c, w, x0, 0, x1, H)
        if 0 <= edge < W: P.skip[:, edge] = True  # the pen's line
    elif t in (215, 216, 217, 218):
        c = [(col >> 16) & 255, (col >> 8) & 255, col & 255]
        if W < H:
            Ec = muldiv(muldiv(H, s, 1024), W, H); Fc = muldiv(H, s, 1024)
        else:
            Ec = muldiv(W, s, 1024); Fc = muldiv(muldiv(W, s, 1024), H, W)
        e = {215: Ec, 216: W - Ec, 217: Fc, 218: H - Fc}[t]
        first, second = (E, S) if t in (215, 217) else (S, E)
        if t in (215, 216):
            P.stretch(first, *full, 0, 0, e, H); P.stretch(second, *full, e, 0, W - e, H)
            parts = [(0, 0, e, H), (e, 0, W, H)]
        else:
            P.stretch(first, *full, 0, 0, W, e); P.stretch(second, *full, 0, e, W, H - e)
            parts = [(0, 0, W, e), (0, e, W, H)]
        win, wout = min(rnd(s + 770 / 3), 1024), min(rnd(1024 - s + 770 / 3), 1024)
        end_part, start_part = (parts[0], parts[1]) if first is E else (parts[1], parts[0])
        P.shade(c, win, *end_part); P.shade(c, wout, *start_part)
    elif t in (31, 32, 33, 34, 35, 36, 37, 38, 47, 48):
        x = {31: 0, 32: W - wp, 33: 0, 34: 0, 35: 0, 36: W - wp, 37: 0, 38: W - wp, 47: 0, 48: (W - wp) // 2}[t]
        y = {31: 0, 32: 0, 33: 0, 34: H - hp, 35: 0, 36: 0, 37: H - hp, 38: H - hp, 47: (H - hp) // 2, 48: 0}[t]
        w = W if t in (33, 34, 47) else wp
        h = H if t in (31, 32, 48) else hp
        P.stretch(E, *full, x, y, w, h)
    elif t in (61, 62, 63, 64):
        # Rolls: a mirrored strip of the end picture in front of the unrolled
        # part (the mirrored box runs from its right edge + 1 to its left - 1);
        # the twins by rows, worked out on the transposed pictures.
        tr = t in (63, 64)
        S2, E2 = (S.transpose(1, 0, 2), E.transpose(1, 0, 2)) if tr else (S, E)
        W2, H2, n = (H, W, hp) if tr else (W, H, wp)
        Q = Painter(S2, W2, H2)
        if t in (61, 63):
            d = n + n // 2 if n < W2 // 5 else n + (W2 - n) // 2 if W2 < n + W2 // 5 else n + W2 // 10
            Q.stretch(E2, d, 0, min(2 * d - n, W2) - d, H2, d + 1, 0, n - d - 2, H2)
            Q.copy(E2, 0, 0, n, H2, 0, 0)
        else:
            r = W2 - n
            l = r - n // 2 if W2 < r + W2 // 5 else r - r // 2 if r < W2 // 5 else r - W2 // 10
            sx = max(2 * l - r, 0)
            Q.stretch(E2, sx, 0, l - sx, H2, r + 1, 0, l - r - 2, H2)
            Q.copy(E2, W2 - n, 0, n, H2, W2 - n, 0)
        F, tol = (Q.F.transpose(1, 0, 2), Q.tol.T) if tr else (Q.F, Q.tol)
        return F, tol, np.zeros((H, W), bool)
    elif t == 39: P.stretch(E, W - wp, 0, wp, H, wp - W, 0, 2 * W - wp, H)
    elif t == 41: P.stretch(E, 0, H - hp, W, hp, 0, hp - H, W, 2 * H - hp)
    elif t == 40: P.stretch(E, 0, 0, wp, H, 0, 0, 2 * W - wp, H)
    elif t == 42: P.stretch(E, 0, 0, W, hp, 0, 0, W, 2 * H - hp)
    elif t == 43: P.stretch(E, (W - wp) // 2, 0, wp, H, wp - W, 0, 3 * W - 2 * wp, H)
    elif t == 44: P.stretch(E, 0, (H - hp) // 2, W, hp, 0, hp - H, W, 3 * H - 2 * hp)
    elif t == 45:
        q, h2 = wp // 2, W // 2
        P.stretch(E, 0, 0, h2, H, 0, 0, q, H); P.stretch(E, h2, 0, h2, H, W - q, 0, q, H)
    elif t == 46:
        q, h2 = hp // 2, H // 2
        P.stretch(E, 0, 0, W, h2, 0, 0, W, q); P.stretch(E, 0, h2, W, h2, 0, H - q, W, q)
    elif t == 57:
        P.copy(E, W - wp, 0, wp, H, W - wp, 0); sx = max(W - wp - W // 10, 0)
        P.stretch(E, sx, 0, W - wp - sx, H, 0, 0, W - wp, H)
    elif t == 59:
        P.copy(E, 0, H - hp, W, hp, 0, H - hp); sy = max(H - hp - H // 10, 0)
        P.stretch(E, 0, sy, W, H - hp - sy, 0, 0, W, H - hp)
    elif t == 58:
        P.copy(E, 0, 0, wp, H, 0, 0); P.stretch(E, wp, 0, min(W - wp, W // 10), H, wp, 0, W - wp, H)
    elif t == 60:
        P.copy(E, 0, 0, W, hp, 0, 0); P.stretch(E, 0, hp, W, min(H - hp, H // 10), 0, hp, W, H - hp)
    elif t == 69: P.stretch(E, 0, 0, wp, hp, 0, 0, 2 * W - wp, 2 * H - hp)
    elif t == 70: P.stretch(E, W - wp, 0, wp, hp, wp - W, 0, 2 * W - wp, 2 * H - hp)
    elif t == 71: P.stretch(E, 0, H - hp, wp, hp, 0, hp - H, 2 * W - wp, 2 * H - hp)
    elif t == 72: P.stretch(E, W - wp, H - hp, wp, hp, wp - W, hp - H, 2 * W - wp, 2 * H - hp)
    elif t == 73: P.stretch(E, (W - wp) // 2, (H - hp) // 2, wp, hp, wp - W, hp - H, 3 * W - 2 * wp, 3 * H - 2 * hp)
    elif t == 75:
        qw, qh, hw, hh = wp // 2, hp // 2, W // 2, H // 2
        P.stretch(E, 0, 0, hw, hh, 0, 0, qw, qh); P.stretch(E, 0, hh, hw, hh, 0, H - qh, qw, qh)
        P.stretch(E, hw, hh, hw, hh, W - qw, H - qh, qw, qh); P.stretch(E, hw, 0, hw, hh, W - qw, 0, qw, qh)
    elif t in (155, 156, 157, 158):
        prev = S  # the frame before is the first one, the start picture
        if t == 155: P.stretch(prev, *full, 0, 0, W - wp, H); P.copy(E, 0, 0, wp, H, W - wp, 0)
        if t == 156: P.stretch(prev, *full, wp, 0, W - wp, H); P.copy(E, W - wp, 0, wp, H, 0, 0)
        if t == 157: P.stretch(prev, *full, 0, 0, W, H - hp); P.copy(E, 0, 0, W, hp, 0, H - hp)
        if t == 158: P.stretch(prev, *full, 0, hp, W, H - hp); P.copy(E, 0, H - hp, W, hp, 0, 0)
    else:
        raise ValueError(t)
    return P.F, P.tol, P.skip

STRETCHED = (29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 57, 58, 59, 60,
             61, 62, 63, 64, 69, 70, 71, 72, 73, 75, 155, 156, 157, 158, 186, 187, 188, 189, 215, 216, 217, 218)

def twist_corner(t, W, H, p):
    wp, hp = scale_progress(W, H, p)
    return ((W - wp) // 2, (H - hp) // 2) if t == 223 else (wp // 2, hp // 2)

def twist_area(t, W, H, p):
    x, y = twist_corner(t, W, H, p)
    return abs((W - x) * (H - y) - (0 - y) * (0 - x))

def twisted(t, W, H, p, S, E):
    # The picture (end for 223, start over the end for 224) drawn onto the
    # parallelogram of its upper-left, upper-right and lower-left corners.
    p0 = twist_corner(t, W, H, p)
    corners = np.array([p0, (W, 0), (0, H)], float)
    tform = AffineTransform()
    tform.estimate(np.array([(0, 0), (W, 0), (0, H)], float), corners)
    picture, under = (E, S) if t == 223 else (S, E)
    moved = warp(picture.astype(float) / 255, tform.inverse, output_shape=(H, W), order=1) * 255
    # The fourth corner is upper-right + lower-left - upper-left.
    inside = poly(np.zeros((H, W), bool), [p0, (W, 0), (W - p0[0], H - p0[1]), (0, H)])
    want = np.where(inside[:, :, None], moved, under.astype(float))
    return want, inside

bad = []
for W, H, col, S, E, t, s, ours in read_frames(open(sys.argv[1], 'rb').read(), True):
    ours = ours.astype(int)
    p = rnd(s / 1024 * 100)
    if t in (223, 224) and twist_area(t, W, H, p) < W * H / 4:
        continue  # folded almost flat: which source pixel a sampler picks decides all
    if t in (223, 224):
        PARTS.clear()
        want, inside = twisted(t, W, H, p, S, E)
        band = binary_dilation(inside, iterations=2) & ~binary_erosion(inside, iterations=2)
        diff = np.abs(ours - want).max(axis=2)
        wrong = (diff > 8) & ~band
        extra = ', largest difference %d' % diff[~band].max()
    elif t in STRETCHED:
        want, tol, skip = stretched(t, W, H, s, S, E, col)
        diff = np.abs(ours - want).max(axis=2)
        wrong = ((tol & (diff > 3)) | (~tol & (diff != 0))) & ~skip
        extra = ', largest difference %d' % diff[~skip].max()
    else:
        PARTS.clear()
        m = clip_mask(t, W, H, p)
        # Pixels next to any outline (also where outlines meet inside the union).
        band = binary_dilation(m) & ~binary_erosion(m)
        for part in PARTS:
            band |= binary_dilation(part) & ~binary_erosion(part)
        want = np.where(m[:, :, None], E, S).astype(int)
        wrong = (ours != want).any(axis=2) & ~band
        extra = ''
    if wrong.any():
        d = np.argwhere(wrong)
        bad.append('type %d step %d on %dx%d: %d pixels wrong, first at (x %d, y %d)%s' % (t, s, W, H, len(d), d[0][1], d[0][0], extra))
open(sys.argv[2], 'w').write('\n'.join(bad))
