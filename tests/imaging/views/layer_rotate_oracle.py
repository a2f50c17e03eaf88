# What Pillow makes of a layer turned about its centre: rotate(angle,
# expand=True) with the NEAREST sampler, cropped to its opaque pixels.
# Input (in.bin): width, height (int32 little-endian), angle in thousandths of
# a degree (int32), then the layer's rows top first as R, G, B, A bytes.
# Output (out.bin): expanded width and height, the crop's left and top, the
# crop's width and height (int32 each), then the crop's rows as R, G, B, A.
import struct
import sys

from PIL import Image

data = open(sys.argv[1], "rb").read()
w, h, milli = struct.unpack_from("<iii", data, 0)
layer = Image.frombytes("RGBA", (w, h), data[12:12 + w * h * 4])
turned = layer.rotate(milli / 1000.0, resample=Image.NEAREST, expand=True)
box = turned.getchannel("A").getbbox()
crop = turned.crop(box)
with open(sys.argv[2], "wb") as out:
    out.write(struct.pack("<iiiiii", turned.width, turned.height, box[0], box[1], crop.width, crop.height))
    out.write(crop.tobytes())
