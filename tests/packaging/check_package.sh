#!/usr/bin/env bash
# The Debian packages of a build: cpack -G DEB, each package's contents and
# fields, the programs and the Python module run from the unpacked packages,
# the examples, the licence and the version, and lintian.
#   check_package.sh [BUILD_DIR]   (default: build, the "ci" preset's directory)
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
top=$PWD
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
golden=tests/e2e/golden/worked-example

rm -f "$build"/tarnfit_*.deb "$build"/python3-tarnfit_*.deb
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/tarnfit_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb" | tee "$scratch/contents"
for file in ./usr/bin/tarnfit ./usr/bin/tarnfit-plot ./usr/bin/tarnfit-batch ./usr/bin/tarnfit-profile \
            ./usr/bin/tarnfit-hills ./usr/share/man/man1/tarnfit.1.gz ./usr/share/man/man1/tarnfit-plot.1.gz \
            ./usr/share/man/man1/tarnfit-batch.1.gz ./usr/share/man/man1/tarnfit-profile.1.gz \
            ./usr/share/man/man1/tarnfit-hills.1.gz \
            ./usr/share/doc/tarnfit/copyright ./usr/share/doc/tarnfit/changelog.gz; do
  grep -q " $file\$" "$scratch/contents" || { echo "the package lacks $file"; exit 1; }
done
dpkg-deb --field "$deb" Depends | grep -q "libc6" || { echo "no library dependencies in the package"; exit 1; }
# The packaged program runs from where the package puts it (unpacked, not installed).
dpkg-deb -x "$deb" "$scratch/unpacked"
mkdir "$scratch/run-deb"
cp examples/worked-example.inp "$scratch/run-deb/tarnfit.inp"
(cd "$scratch/run-deb" && "$scratch/unpacked/usr/bin/tarnfit" >/dev/null)
cmp "$scratch/run-deb/tarnfit.lst" "$golden/tarnfit.lst"
"$scratch/unpacked/usr/bin/tarnfit-batch" examples/worked-example.inp | grep -q ',2,NORMAL RETURN,401,'
for module in tarnfit-batch-layer tarnfit-batch-render; do
  grep -q " ./usr/lib/.*tarnfit/modules/$module\.so\$" "$scratch/contents" ||
    { echo "the package lacks tarnfit-batch's module $module"; exit 1; }
done
lintian --fail-on error,warning "$deb"

# The Python module's package: Debian's layout, its dependencies, and the module
# working from the unpacked package in a clean directory.
pydeb=$(ls "$build"/python3-tarnfit_*.deb)
dpkg-deb --info "$pydeb"
dpkg-deb --contents "$pydeb" | tee "$scratch/python-contents"
grep -q " ./usr/lib/python3/dist-packages/tarnfit/_core\.cpython-.*\.so\$" "$scratch/python-contents" ||
  { echo "the Python package lacks the extension"; exit 1; }
grep -q " ./usr/share/doc/python3-tarnfit/copyright\$" "$scratch/python-contents" || { echo "the Python package lacks its copyright"; exit 1; }
dpkg-deb --field "$pydeb" Depends | grep -q "python3-numpy" || { echo "the Python package does not depend on numpy"; exit 1; }
dpkg-deb -x "$pydeb" "$scratch/unpacked-python"
mkdir "$scratch/python-deb"
site=$scratch/unpacked-python/usr/lib/python3/dist-packages
(cd "$scratch/python-deb" && PYTHONPATH="$site" /usr/bin/python3 "$top/tests/python/check_installed.py" "$site" "$top/$golden")
lintian --fail-on error,warning "$pydeb"

# Every example input (examples/ less the scripts that made them) and the
# BSD-3-Clause licence are in the package, and its version is the changelog's.
while read -r example; do
  grep -q " ./usr/share/doc/tarnfit/examples/$example\$" "$scratch/contents" || { echo "the package lacks examples/$example"; exit 1; }
done < <(cd examples && find . -type f ! -name 'make-*' -printf '%P\n' | sort)
grep -qx "License: BSD-3-Clause" "$scratch/unpacked/usr/share/doc/tarnfit/copyright" ||
  { echo "the package's copyright does not grant the licence"; exit 1; }
[ "$(dpkg-deb --field "$deb" Version)" = "$(dpkg-parsechangelog -l packaging/changelog -S Version)" ] ||
  { echo "the package's version is not the changelog's top entry"; exit 1; }
echo "the Debian packages hold and run what they must"
