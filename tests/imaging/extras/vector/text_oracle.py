#!/usr/bin/env python3
"""Sizes of texts in a font family as Pillow's ImageFont (FreeType) measures
and draws them, for the text painters' tests.

  text_oracle.py FAMILY PIXELS TEXT...

FAMILY is found through fontconfig (fc-match), as the program finds its fonts;
PIXELS is the em height in pixels (a LOGFONT height of -PIXELS). For each TEXT
one line: the advance width, the ascent and the descent (their sum is the
height of the text's cell), then the ink box left, top, right, bottom
(inclusive) of the text drawn in a cell whose top-left corner is (0, 0): the
pixels whose coverage passes 55 of 255, as a dark text on white passes below
200.

The ascent and descent are rounded to the nearest pixel, as a text extent
rounds them, not up as FreeType's hinted size metrics do: they are taken at 64
times the size, where the rounding up is lost in the division back."""
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont


def ink(font, text, ascent, descent):
    margin = 4 * (ascent + descent)
    width = int(font.getlength(text)) + 2 * margin
    im = Image.new("L", (width, ascent + descent + 2 * margin), 0)
    # drawn on its baseline, which lies the ascent below the cell's top
    ImageDraw.Draw(im).text((margin, margin + ascent), text, fill=255, font=font, anchor="ls")
    box = im.point(lambda v: 255 if v > 55 else 0).getbbox()
    if box is None:
        return (0, 0, -1, -1)
    return (box[0] - margin, box[1] - margin, box[2] - 1 - margin, box[3] - 1 - margin)


def main():
    family, pixels, texts = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    path = subprocess.run(["fc-match", "-f", "%{file}", family], capture_output=True, text=True, check=True).stdout
    font = ImageFont.truetype(path, pixels)
    big_ascent, big_descent = ImageFont.truetype(path, pixels * 64).getmetrics()
    ascent, descent = int(big_ascent / 64 + 0.5), int(big_descent / 64 + 0.5)
    for t in texts:
        print("%.3f %d %d %d %d %d %d" % ((font.getlength(t), ascent, descent) + ink(font, t, ascent, descent)))


main()
