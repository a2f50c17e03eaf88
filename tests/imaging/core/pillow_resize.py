# Pillow's resizing of 24-bit pictures, the outside judge of the library's
# resampler where the two follow the same rules.
#
# Input (little endian): u32 case count, then per case u16 sw, sh, dw, dh,
# u8 method (0 reduce, 1 box, 2 bilinear, 3 bicubic, 4 lanczos, 5 nearest,
# 6 hamming), the source rows unpadded as red, green, blue.
# Output per case: the dw * dh pixels as red, green, blue.
import struct
import sys

from PIL import Image

FILTERS = {1: Image.BOX, 2: Image.BILINEAR, 3: Image.BICUBIC, 4: Image.LANCZOS, 5: Image.NEAREST,
           6: Image.HAMMING}


def main():
    data = open(sys.argv[1], "rb").read()
    (count,) = struct.unpack_from("<I", data, 0)
    at = 4
    out = bytearray()
    for _ in range(count):
        sw, sh, dw, dh, method = struct.unpack_from("<HHHHB", data, at)
        at += 9
        n = sw * sh * 3
        im = Image.frombytes("RGB", (sw, sh), bytes(data[at:at + n]))
        at += n
        if method == 0:
            r = im.reduce((sw // dw, sh // dh))
        else:
            r = im.resize((dw, dh), FILTERS[method])
        assert r.size == (dw, dh)
        out += r.tobytes()
    open(sys.argv[2], "wb").write(bytes(out))


main()
