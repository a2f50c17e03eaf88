#!/usr/bin/env python3
"""Fails, naming file and line, where production code assembles a 16- or
32-bit number from bytes by hand instead of reading it through
platform/rtl/byte_order.h.

A statement (lines joined up to the next ';') counts as such a read when it
shifts a subscripted byte left by 8 and joins it with another subscripted
byte (a 16-bit read; no shift by 16 in the statement), or shifts subscripted
bytes by 8, 16 and 24 (a 32-bit read). Colours built from three bytes shift by
8 and 16 only and do not count. Bit packings of camera and planar formats,
whose bytes are not one number, are listed below with their reason.
"""
import os
import re
import sys

FOLDERS = ["app", "base", "icons", "imaging", "pictures", "platform", "tools"]
HOME = os.path.join("platform", "rtl", "byte_order.h")

# (file, text on the line): not a number read from bytes.
NOT_READS = [
    ("imaging/special/raw/raw_loaders.cpp", "b[2] << 8 | b[5]", "10-bit samples packed across a 12-byte group"),
    ("imaging/special/raw/raw_loaders.cpp", "(b[2] >> 4 | b[3] << 4)", "10-bit samples packed across a 12-byte group"),
    ("imaging/special/raw/raw_loaders.cpp", "(b[4] >> 4 | b[5] << 4)", "10-bit samples packed across a 12-byte group"),
    ("imaging/special/dicom/dicom_pixels.cpp", "planes[i]) << 8 | planes[plane + i]", "RLE planes hold high and low bytes apart"),
    ("imaging/formats/tiff/tiff_strips.cpp", "in[byte] << 8 | (used + bits", "a bit window, not a number"),
    ("imaging/core/ie_helpers.cpp", "kBitReverse", "reverses the bits of a number already read"),
]

SUB = r"\w[\w.]*\s*\[[^\]\n]+\]\s*\)?"
SHIFT8 = re.compile(SUB + r"\s*<<\s*8\b")
SHIFT16 = re.compile(SUB + r"\s*<<\s*16\b")
SHIFT24 = re.compile(SUB + r"\s*<<\s*24\b")
ANY16 = re.compile(r"<<\s*16\b")
SUBSCRIPT = re.compile(SUB)
JOIN = re.compile(r"[|+]")


def statements(lines):
    """Yields (first line number, text) of each statement, comments dropped."""
    text, start = "", None
    for number, line in enumerate(lines, 1):
        code = line.split("//", 1)[0]
        if not code.strip():
            continue
        if start is None:
            start = number
        text += " " + code
        if ";" in code or code.rstrip().endswith(("{", "}")):
            yield start, text
            text, start = "", None
    if start is not None:
        yield start, text


def hand_read(text):
    if SHIFT24.search(text) and SHIFT16.search(text) and SHIFT8.search(text):
        return True
    return bool(SHIFT8.search(text)) and not ANY16.search(text) and len(SUBSCRIPT.findall(text)) >= 2 and bool(
        JOIN.search(text))


def main(root):
    found = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".inc")):
                    continue
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root)
                if rel == HOME:
                    continue
                with open(path, encoding="utf-8", errors="replace") as f:
                    lines = f.read().split("\n")
                for number, text in statements(lines):
                    if not hand_read(text):
                        continue
                    if any(rel == f and t in text for f, t, _ in NOT_READS):
                        continue
                    found.append(f"{rel}:{number}: bytes assembled by hand; read them through {HOME}")
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
