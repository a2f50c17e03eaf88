#!/usr/bin/env python3
"""Fails, naming file and line, where product code includes a third-party
library's headers outside the folders that library lives in, or a CMake file
outside tests/ and bench/ links it to another library target than its home's.

One library has one home, so two mirror images of it never grow apart.
Tests and benchmarks use these libraries as oracles and peers and are not
checked.
"""
import os
import re
import sys

FOLDERS = ["app", "base", "icons", "imaging", "pictures", "platform", "tools"]

# (what, include pattern, folders that may include it)
HOMES = [
    ("FFmpeg", re.compile(r"#\s*include\s*[<\"]lib(?:avformat|avcodec|avutil|swscale|swresample|avfilter|avdevice)/"),
     ["imaging/special/video", "imaging/special/dicom"]),
    ("CharLS", re.compile(r"#\s*include\s*[<\"]charls/"), ["imaging/special/dicom"]),
    ("OpenJPEG", re.compile(r"#\s*include\s*[<\"](?:openjpeg(?:-[\d.]+)?/)?openjpeg\.h"), ["pictures/jpeg2000"]),
]

# (imported target, library targets that may link it)
LINKS = [
    ("PkgConfig::FFMPEG", ["imaging_special"]),
    ("PkgConfig::CHARLS", ["imaging_special"]),
]


def inside(rel, folders):
    return any(rel == f or rel.startswith(f + "/") for f in folders)


def includes(root):
    found = []
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if not name.endswith((".cpp", ".h", ".inc", ".c")):
                    continue
                path = os.path.join(base, name)
                rel = os.path.relpath(path, root).replace(os.sep, "/")
                with open(path, encoding="utf-8", errors="replace") as f:
                    for number, line in enumerate(f, 1):
                        for what, pattern, homes in HOMES:
                            if pattern.search(line) and not inside(rel, homes):
                                found.append(f"{rel}:{number}: {what} is included only in {', '.join(homes)}")
    return found


def links(root):
    """Each CMake call naming an imported target: the first argument is the
    target it is linked to (qv_library, target_link_libraries)."""
    found = []
    for base, dirs, files in os.walk(root):
        rel_dir = os.path.relpath(base, root).replace(os.sep, "/")
        if rel_dir.split("/")[0] in ("tests", "bench", ".git") or rel_dir.startswith("build"):
            dirs[:] = []
            continue
        for name in files:
            if name != "CMakeLists.txt" and not name.endswith(".cmake"):
                continue
            path = os.path.join(base, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
            for call in re.finditer(r"\b(\w+)\s*\(([^)]*)\)", text):
                args = call.group(2).split()
                for imported, homes in LINKS:
                    if imported not in args:
                        continue
                    owner = args[0] if args else "?"
                    if owner not in homes:
                        number = text.count("\n", 0, call.start()) + 1
                        found.append(f"{rel}:{number}: {imported} is linked only by {', '.join(homes)}")
    return found


def main(root):
    found = includes(root) + links(root)
    for line in found:
        print(line)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))
