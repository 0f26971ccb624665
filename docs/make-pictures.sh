#!/usr/bin/env bash
# Makes the README's pictures with the programs, from the bundled examples:
#   docs/make-pictures.sh BUILD_DIR OUT_DIR [--with-browser]
# worked-example-fit.png (tarnfit-plot), hill-field-H4-fit.png (tarnfit-batch
# --plots), lopsided-hill-envelope.png (a hill's envelope) are PNGs of the
# programs themselves, the same bytes on every run (tests/docs/check_pictures.sh
# holds the committed ones to it). With --with-browser also
# report-overview.png, headless Chromium's screenshot of a --report page.
set -euo pipefail
build=$(cd "$1" && pwd)
out=$(cd "$2" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
examples=$source_dir/examples
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/run"
cp "$examples/worked-example.inp" "$work/run/tarnfit.inp"
(cd "$work/run" && "$build/tarnfit" >/dev/null && "$build/tarnfit-plot" --plot-format png >"$out/worked-example-fit.png")

"$build/tarnfit-profile" "$examples/hill-field/field-utm.tif" --centres "$examples/hill-field/hills-utm.csv" --average \
  -o "$work/profiles.csv"
"$build/tarnfit-batch" --profile-column profile --units m --plots "$work/plots" --plot-format png \
  -o "$work/hills.csv" "$work/profiles.csv"
cp "$work/plots/H4_mean.png" "$out/hill-field-H4-fit.png"

"$build/tarnfit-batch" --profile-column profile --units m --plots "$work/lopsided" --plot-format png \
  -o "$work/lopsided.csv" "$examples/lopsided-hill.csv"
cp "$work/lopsided/L1.envelope.png" "$out/lopsided-hill-envelope.png"

if [ "${3:-}" = --with-browser ]; then
  "$build/tarnfit-profile" "$examples/hill-field/field-utm.tif" --centres "$examples/hill-field/hills-utm.csv" \
    -o "$work/lines.csv"
  "$build/tarnfit-batch" --profile-column profile --units m --report "$work/report" -o "$work/field.csv" \
    "$examples/lopsided-hill.csv" "$work/lines.csv"
  sandbox=()
  [ "$(id -u)" -eq 0 ] && sandbox=(--no-sandbox)
  chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --user-data-dir="$work/profile" "${sandbox[@]}" \
    --window-size=1100,1250 --screenshot="$out/report-overview.png" "file://$work/report/index.html" \
    >/dev/null 2>&1
fi
