#!/usr/bin/env python3
"""The area and the outline length of a selection made of sub-polygons, by
Shapely: each input line is one sub-polygon, "x y" pairs in image pixels; the
first line holds the two unit factors (one pixel in the unit, across and down).
Prints the summed areas (Polygon.area) and the summed closed outlines
(LineString.length), each in the unit, with 12 significant digits."""
import sys

from shapely.geometry import LineString, Polygon


def main():
    lines = [l.split() for l in sys.stdin.read().splitlines() if l.strip()]
    fx, fy = float(lines[0][0]), float(lines[0][1])
    area = length = 0.0
    for fields in lines[1:]:
        pts = [(float(fields[i]) * fx, float(fields[i + 1]) * fy) for i in range(0, len(fields), 2)]
        area += Polygon(pts).area
        length += LineString(pts + [pts[0]]).length
    print("%.12g %.12g" % (area, length))


main()
