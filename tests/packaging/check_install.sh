#!/usr/bin/env bash
# The install tree of a build: cmake --install into a scratch prefix, the files
# it must hold, the installed programs and the Python module run from there, and
# the examples and the licence in it.
#   check_install.sh [BUILD_DIR]   (default: build, the "ci" preset's directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
top=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
golden=tests/e2e/golden/worked-example

cmake --install "$build" --prefix "$scratch/prefix"
for file in bin/tarnfit bin/tarnfit-plot bin/tarnfit-batch bin/tarnfit-profile bin/tarnfit-hills share/man/man1/tarnfit.1.gz \
            share/man/man1/tarnfit-plot.1.gz share/man/man1/tarnfit-batch.1.gz share/man/man1/tarnfit-profile.1.gz \
            share/man/man1/tarnfit-hills.1.gz \
            share/doc/tarnfit/copyright share/doc/tarnfit/changelog.gz; do
  [ -f "$scratch/prefix/$file" ] || { echo "cmake --install did not install $file"; exit 1; }
done
mandoc -T lint -W warning "$scratch/prefix/share/man/man1/tarnfit.1.gz"
mandoc -T lint -W warning "$scratch/prefix/share/man/man1/tarnfit-batch.1.gz"

# The installed programs run the worked example in a directory of its own.
mkdir "$scratch/run"
cp examples/worked-example.inp "$scratch/run/tarnfit.inp"
(cd "$scratch/run" && "$scratch/prefix/bin/tarnfit" >console.txt && "$scratch/prefix/bin/tarnfit-plot" >fit.svg)
cmp "$scratch/run/tarnfit.lst" "$golden/tarnfit.lst"
cmp "$scratch/run/console.txt" "$golden/console.txt"
xmllint --noout "$scratch/run/fit.svg"
# The installed tarnfit-batch gives the same search for the worked example and
# writes the listing that tarnfit wrote.
"$scratch/prefix/bin/tarnfit-batch" --listings "$scratch/batch" examples/worked-example.inp >"$scratch/batch.csv"
cmp "$scratch/batch/worked-example.lst" "$golden/tarnfit.lst"
grep -q '^examples/worked-example.inp,"Example hill, west slope",5,,150,2000,2,NORMAL RETURN,401,' "$scratch/batch.csv"
# The installed tarnfit-profile reads the synthetic elevation model ...
"$scratch/prefix/bin/tarnfit-profile" examples/hill-field/field-utm.tif --centres examples/hill-field/hills-utm.csv \
  --average -o "$scratch/run/profiles.csv"
[ "$(grep -c '^H1/mean,' "$scratch/run/profiles.csv")" -eq 45 ] || { echo "tarnfit-profile: not the 45 samples of H1"; exit 1; }
# ... and the installed tarnfit-batch fits its six hills.
"$scratch/prefix/bin/tarnfit-batch" --profile-column profile "$scratch/run/profiles.csv" >"$scratch/run/hills.csv"
[ "$(grep -c '^H[1-6]/mean,H[1-6]/mean,[0-9]*,[0-9.]*,[0-9.]*,[0-9]*,2,NORMAL RETURN,' "$scratch/run/hills.csv")" -eq 6 ] ||
  { echo "tarnfit-batch: not the six hills of the hill field"; exit 1; }
# Its GeoPackage summary comes from the module it loads from the install tree.
"$scratch/prefix/bin/tarnfit-batch" --profile-column profile --summary "$scratch/run/hills.gpkg" \
  "$scratch/run/profiles.csv" >/dev/null
[ -s "$scratch/run/hills.gpkg" ] || { echo "tarnfit-batch: no GeoPackage summary from the install tree"; exit 1; }
# Its PNG pictures come from the other module.
"$scratch/prefix/bin/tarnfit-batch" --plots "$scratch/run/plots" --plot-format png examples/worked-example.inp >/dev/null
[ -s "$scratch/run/plots/worked-example.png" ] || { echo "tarnfit-batch: no PNG picture from the install tree"; exit 1; }

# The installed Python module, imported from a clean directory with the
# prefix's site directory alone on the path.
site=$scratch/prefix/lib/python3/dist-packages
[ -f "$site/tarnfit/__init__.py" ] && [ -f "$site/tarnfit/_core.pyi" ] || { echo "cmake --install did not install the Python module"; exit 1; }
mkdir "$scratch/python-prefix"
(cd "$scratch/python-prefix" && PYTHONPATH="$site" /usr/bin/python3 "$top/tests/python/check_installed.py" "$site" "$top/$golden")

# Every example input (examples/ less the scripts that made them) and the
# BSD-3-Clause licence are in the installed tree.
while read -r example; do
  cmp "examples/$example" "$scratch/prefix/share/doc/tarnfit/examples/$example"
done < <(cd examples && find . -type f ! -name 'make-*' -printf '%P\n' | sort)
grep -qx "License: BSD-3-Clause" "$scratch/prefix/share/doc/tarnfit/copyright" ||
  { echo "the installed copyright does not grant the licence"; exit 1; }
echo "the install tree holds and runs what it must"
