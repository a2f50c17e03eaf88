#!/bin/sh
# Makes the library's built-in CMYK printer profile, cmyk_profile.icc.z beside
# this script. Run once by hand; the result is committed and linked into the
# program as the RT_RCDATA resource IECMYKPROFILE.
#
# The profile is a CMYK output profile with a Lab connection space, built by
# ArgyllCMS's colprof from the FOGRA39L characterisation data (coated offset
# printing, ISO 12647-2) that Debian ships in icc-profiles-free under the zlib
# licence (Copyright Kai-Uwe Behrmann). The file is stored zlib-compressed.
#
# Needs the Debian packages argyll and icc-profiles-free, and python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
data=/usr/share/color/icc/FOGRA39L.ti3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$data" "$work/FOGRA39L.ti3"
(cd "$work" && colprof -qm \
  -D "Quorvane CMYK (FOGRA39L, coated offset)" \
  -C "Made with ArgyllCMS colprof from FOGRA39L.ti3 of icc-profiles-free (Copyright Kai-Uwe Behrmann, zlib licence)" \
  -O cmyk.icc FOGRA39L)
python3 - "$work/cmyk.icc" "$here/cmyk_profile.icc.z" <<'PY'
import sys, zlib
with open(sys.argv[1], "rb") as f:
    profile = f.read()
with open(sys.argv[2], "wb") as f:
    f.write(zlib.compress(profile, 9))
print(f"{len(profile)} bytes, {len(zlib.compress(profile, 9))} compressed")
PY
