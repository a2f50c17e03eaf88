# Layers composed by Pillow over an opaque ground, as the view draws them at
# 100 %: each layer RGBA at its place, its opacity multiplying its alpha, a
# turned layer rotate(angle, expand=True) with the NEAREST sampler about its
# centre, and a cropped layer kept to the ground's area.
# Input (in.bin), int32 little-endian: ground width and height, its rows as
# R, G, B; the layer count; per layer x, y, width, height, angle in
# thousandths of a degree, opacity, cropped, then its rows as R, G, B, A.
# Output (out.bin): per ground pixel R, G, B and a flag: 0 plain, 1 under the
# inside of a turned layer, 2 within 3 pixels of a turned layer's edge (its
# corners are rounded to whole pixels differently, and a sample there may fall
# either side).
import struct
import sys

from PIL import Image

data = open(sys.argv[1], "rb").read()
pos = 0


def take(n):
    global pos
    values = struct.unpack_from("<%di" % n, data, pos)
    pos += 4 * n
    return values


def take_bytes(n):
    global pos
    chunk = data[pos:pos + n]
    pos += n
    return chunk


gw, gh = take(2)
ground = Image.frombytes("RGB", (gw, gh), take_bytes(gw * gh * 3)).convert("RGBA")
flags = bytearray(gw * gh)
(count,) = take(1)
for _ in range(count):
    x, y, w, h, milli, opacity, cropped = take(7)
    layer = Image.frombytes("RGBA", (w, h), take_bytes(w * h * 4))
    if opacity < 255:
        alpha = layer.getchannel("A").point(lambda a: (a * opacity + 127) // 255)
        layer.putalpha(alpha)
    if milli:
        layer = layer.rotate(milli / 1000.0, resample=Image.NEAREST, expand=True)
        x = round(x + w / 2 - layer.width / 2)
        y = round(y + h / 2 - layer.height / 2)
        a = layer.getchannel("A")
        for ly in range(-3, layer.height + 3):
            for lx in range(-3, layer.width + 3):
                gx, gy = x + lx, y + ly
                if not (0 <= gx < gw and 0 <= gy < gh):
                    continue
                around = [a.getpixel((lx + dx, ly + dy)) if 0 <= lx + dx < layer.width and 0 <= ly + dy < layer.height else 0
                          for dy in range(-3, 4) for dx in range(-3, 4)]
                if all(v == 255 for v in around):
                    flags[gy * gw + gx] = max(flags[gy * gw + gx], 1)
                elif any(v for v in around):
                    flags[gy * gw + gx] = 2
    # Only the ground's area is compared, so a cropped layer needs nothing more.
    sheet = Image.new("RGBA", (gw, gh), (0, 0, 0, 0))
    sheet.paste(layer, (x, y))
    ground = Image.alpha_composite(ground, sheet)
rgb = ground.convert("RGB").tobytes()
out = bytearray()
for i in range(gw * gh):
    out += rgb[3 * i:3 * i + 3]
    out.append(flags[i])
open(sys.argv[2], "wb").write(bytes(out))
