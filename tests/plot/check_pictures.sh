#!/usr/bin/env bash
# Draws every example profile with tarnfit-plot and checks the picture with the
# tools a reader would use: it must parse as XML and rsvg-convert must render it
# to a PNG of the picture's size.
#   check_pictures.sh TARNFIT TARNFIT_PLOT EXAMPLES_DIR
# Exits 77 (skipped) when rsvg-convert is missing, except in CI, which installs it.
set -euo pipefail
tarnfit=$1 plot=$2 examples=$3

if ! command -v rsvg-convert >/dev/null || ! command -v python3 >/dev/null; then
  echo "rsvg-convert (librsvg2-bin) or python3 is not installed"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for input in "$examples"/*.inp; do
  name=$(basename "$input" .inp)
  dir=$scratch/$name
  mkdir "$dir"
  cp "$input" "$dir/tarnfit.inp"
  (cd "$dir" && "$tarnfit" >/dev/null && "$plot" >picture.svg)
  python3 - "$dir/picture.svg" <<'PY'
import sys
import xml.etree.ElementTree as ET
svg = ET.parse(sys.argv[1]).getroot()
ns = "{http://www.w3.org/2000/svg}"
assert svg.tag == ns + "svg", svg.tag
classes = [e.get("class") for e in svg.iter()]
for needed in ("fitted-hill", "start-hill", "points", "title", "misfit", "axes"):
    assert needed in classes, needed
PY
  rsvg-convert "$dir/picture.svg" -o "$dir/picture.png"
  python3 - "$dir/picture.svg" "$dir/picture.png" <<'PY'
import struct, sys
import xml.etree.ElementTree as ET
svg = ET.parse(sys.argv[1]).getroot()
data = open(sys.argv[2], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
width, height = struct.unpack(">II", data[16:24])
assert width == 760 and 500 <= height <= 560, (width, height)
assert (width, height) == (round(float(svg.get("width"))), round(float(svg.get("height")))), (width, height)
PY
  echo "$name: XML and PNG fine"
done
