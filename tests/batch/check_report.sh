#!/usr/bin/env bash
# The overview page of a batch as a reader opens it: the page and every picture
# well-formed (xmllint), and the page rendered by headless Chromium from the
# file system to a screenshot that is not blank, with no console message and
# no request for anything but the page itself.
#   check_report.sh TARNFIT_BATCH EXAMPLES_DIR
# Exits 77 (skipped) when chromium or xmllint is missing, except in CI, which
# installs them (packaging/debian-packages.txt).
set -euo pipefail
batch=$1 examples=$2

for tool in chromium xmllint python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is not installed: the report cannot be checked here"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$batch" --profile-column cone --units m --report "$scratch/report" "$examples/cone-field.csv" >"$scratch/rows.csv"
xmllint --noout "$scratch/report/index.html" "$scratch"/report/fits/*.svg
echo "page and $(ls "$scratch"/report/fits/*.svg | wc -l) pictures well-formed"

# Chromium's own sandbox cannot start as root; elsewhere it stays on.
sandbox=()
[ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)

# open PAGE NAME: renders PAGE into $scratch/NAME.png, its log NAME.log and its
# requests NAME.json.
open_page() {
  timeout 120 chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$scratch/profile-$2" "${sandbox[@]}" \
    --enable-logging=stderr --v=0 --log-net-log="$scratch/$2.json" --window-size=1280,1600 \
    --screenshot="$scratch/$2.png" "file://$1" 2>"$scratch/$2.log" >/dev/null || {
    cat "$scratch/$2.log"
    echo "chromium failed on $1"
    exit 1
  }
}

# The page's own requests in the net log: those with an initiator (the
# browser's own, for its updates and accounts, have none).
cat >"$scratch/requests.py" <<'PY'
import json, sys
log = json.load(open(sys.argv[1]))
start = log["constants"]["logEventTypes"]["URL_REQUEST_START_JOB"]
for event in log.get("events", []):
    params = event.get("params", {})
    if event["type"] == start and "url" in params and params.get("initiator") != "not an origin":
        print(params.get("url"))
PY

# First a decoy, to show that the checks see what they look for: a page with a
# picture from the network and a console message.
printf '%s\n' '<!DOCTYPE html><html><body><img src="http://example.invalid/x.png"/>' \
  '<script>console.log("decoy")</script></body></html>' >"$scratch/decoy.html"
open_page "$scratch/decoy.html" decoy
grep -q 'CONSOLE.*decoy' "$scratch/decoy.log" || { echo "the console check does not see a console message"; exit 1; }
grep -q 'example.invalid' <(python3 "$scratch/requests.py" "$scratch/decoy.json") ||
  { echo "the request check does not see a request of the page"; exit 1; }

open_page "$scratch/report/index.html" report
if grep -E 'CONSOLE|Refused to' "$scratch/report.log"; then
  echo "the page wrote to the console (above)"
  exit 1
fi
requests=$(python3 "$scratch/requests.py" "$scratch/report.json")
[ -z "$requests" ] || { echo "the page requested: $requests"; exit 1; }
echo "no console message, no request outside the file"

python3 - "$scratch/report.png" <<'PY'
import struct, sys, zlib

# The screenshot: decode the PNG (8-bit RGB or RGBA) and count the pixels
# that are not white.
data = open(sys.argv[1], "rb").read()
assert data[:8] == b"\x89PNG\r\n\x1a\n", "the screenshot is not a PNG"
pos, idat, width, height, channels = 8, b"", 0, 0, 0
while pos < len(data):
    length, kind = struct.unpack(">I4s", data[pos:pos + 8])
    body = data[pos + 8:pos + 8 + length]
    if kind == b"IHDR":
        width, height, depth, colour = struct.unpack(">IIBB", body[:10])
        assert depth == 8 and colour in (2, 6), (depth, colour)
        channels = 3 if colour == 2 else 4
    elif kind == b"IDAT":
        idat += body
    pos += 12 + length
raw = zlib.decompress(idat)
stride = width * channels
previous = bytearray(stride)
inked = 0
for y in range(height):
    line = raw[y * (stride + 1):(y + 1) * (stride + 1)]
    kind, row = line[0], bytearray(line[1:])
    for i in range(stride):
        a = row[i - channels] if i >= channels else 0
        b = previous[i]
        c = previous[i - channels] if i >= channels else 0
        if kind == 1: row[i] = (row[i] + a) & 255
        elif kind == 2: row[i] = (row[i] + b) & 255
        elif kind == 3: row[i] = (row[i] + (a + b) // 2) & 255
        elif kind == 4:
            p = a + b - c
            pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
            row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
    inked += sum(1 for x in range(0, stride, channels) if row[x:x + 3] != b"\xff\xff\xff")
    previous = row
share = inked / (width * height)
print(f"screenshot {width}x{height}: {100 * share:.1f} % of the pixels drawn")
assert share > 0.02, "the screenshot is blank"
PY
