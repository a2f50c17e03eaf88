# Pillow's rotation and palette mapping of 24-bit pictures, the outside judge
# of the library's rotation (range and interior values) and of the quantiser's
# nearest-entry answers.
#
# Input (little endian): u32 case count, then per case u8 kind.
#   kind 0 (rotate): u16 w, h, i32 angle in thousandths of a degree, u8
#   method (2 bilinear, 3 bicubic), u8 background red, green, blue, the rows
#   unpadded as red, green, blue. Output: u16 width, height, the pixels.
#   kind 1 (map to a palette): u16 palette count, the entries as red, green,
#   blue, u16 colour count, the colours. Output: one u8 index per colour.
import struct
import sys

from PIL import Image

FILTERS = {2: Image.BILINEAR, 3: Image.BICUBIC}


def main():
    data = open(sys.argv[1], "rb").read()
    (count,) = struct.unpack_from("<I", data, 0)
    at = 4
    out = bytearray()
    for _ in range(count):
        kind = data[at]
        at += 1
        if kind == 0:
            w, h, angle, method, r, g, b = struct.unpack_from("<HHiBBBB", data, at)
            at += 12
            n = w * h * 3
            im = Image.frombytes("RGB", (w, h), bytes(data[at:at + n]))
            at += n
            rot = im.rotate(angle / 1000.0, resample=FILTERS[method], expand=True, fillcolor=(r, g, b))
            out += struct.pack("<HH", rot.size[0], rot.size[1]) + rot.tobytes()
        else:
            (n,) = struct.unpack_from("<H", data, at)
            at += 2
            entries = list(data[at:at + 3 * n])
            at += 3 * n
            (m,) = struct.unpack_from("<H", data, at)
            at += 2
            colours = bytes(data[at:at + 3 * m])
            at += 3 * m
            pal = Image.new("P", (1, 1))
            pal.putpalette(entries + entries[:3] * (256 - n))
            im = Image.frombytes("RGB", (m, 1), colours)
            out += im.quantize(palette=pal, dither=Image.Dither.NONE).tobytes()
    open(sys.argv[2], "wb").write(bytes(out))


main()
