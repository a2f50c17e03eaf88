# The picture in the file named first as Pillow reads it (the first page or
# frame, in RGB), written to the file named second as its width and height
# (32-bit little-endian) and then its pixels, three bytes each, row by row.
import struct
import sys

from PIL import Image

with Image.open(sys.argv[1]) as picture:
    picture.seek(0)
    rgb = picture.convert("RGB")
    with open(sys.argv[2], "wb") as out:
        out.write(struct.pack("<II", rgb.width, rgb.height))
        out.write(rgb.tobytes())
