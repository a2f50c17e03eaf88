#!/usr/bin/env python3
"""Checks the data counts of PostScript files as a DSC 3.0 reader takes them.

For every "%%BeginData: n ..." line, the n bytes after the end of that line
must be followed by a line "%%EndData". A reader that trusts the count skips
exactly those bytes, so a count that is off makes it read data as comments.
Prints one line per fault and exits 1 when there is any; prints the number
of blocks checked otherwise.
"""
import re
import sys


def check(path):
    data = open(path, 'rb').read()
    faults, blocks = [], 0
    for m in re.finditer(rb'%%BeginData:[ \t]*(\d+)[^\r\n]*(\r\n|\r|\n)', data):
        blocks += 1
        count = int(m.group(1))
        start = m.end()
        after = data[start + count:start + count + 9]
        if after != b'%%EndData':
            faults.append('%s: block at %d counts %d bytes, then finds %r' % (path, m.start(), count, after))
    return faults, blocks


def main():
    faults, blocks = [], 0
    for path in sys.argv[1:]:
        f, b = check(path)
        faults += f
        blocks += b
    for f in faults:
        print(f)
    if not faults:
        print('%d blocks' % blocks)
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
