# What Pillow makes of a picture the view shows: the NEAREST enlargement of a
# crop, or the whole picture resized with its triangle (BILINEAR) filter.
# Arguments: picture.png out.rgb nearest x y width height zoom
#            picture.png out.rgb fit width height
#            picture.rgba out.rgb chess width height zoom square
# The last takes raw RGBA rows of the given size, enlarges them NEAREST and lays
# them over a chessboard of white and scroll-bar grey squares of the given
# size, white in the top-left one.
# Writes the result's rows as unpadded RGB bytes.
import sys

from PIL import Image, ImageDraw

mode = sys.argv[3]
if mode == "chess":
    w, h, zoom, square = (int(v) for v in sys.argv[4:8])
    with open(sys.argv[1], "rb") as f:
        icon = Image.frombytes("RGBA", (w, h), f.read())
    big = icon.resize((w * zoom, h * zoom), Image.NEAREST)
    board = Image.new("RGB", big.size, (255, 255, 255))
    draw = ImageDraw.Draw(board)
    for y in range(0, big.size[1], square):
        for x in range(0, big.size[0], square):
            if (x // square + y // square) % 2:
                draw.rectangle((x, y, x + square - 1, y + square - 1), fill=(212, 208, 200))
    board.paste(big, (0, 0), big)
    with open(sys.argv[2], "wb") as out:
        out.write(board.tobytes())
    sys.exit(0)
picture = Image.open(sys.argv[1]).convert("RGB")
if mode == "nearest":
    x, y, w, h, zoom = (int(v) for v in sys.argv[4:9])
    result = picture.crop((x, y, x + w, y + h)).resize((w * zoom, h * zoom), Image.NEAREST)
else:
    w, h = int(sys.argv[4]), int(sys.argv[5])
    result = picture.resize((w, h), Image.BILINEAR)
with open(sys.argv[2], "wb") as out:
    out.write(result.tobytes())
