#!/usr/bin/env bash
# The README's pictures are what the programs make: docs/make-pictures.sh makes
# them again from the examples, and they must be the committed files byte for
# byte (the report's screenshot, a browser's, is left out).
#   check_pictures.sh SOURCE_DIR PROGRAM_DIR
set -euo pipefail
source_dir=$1 program_dir=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bash "$source_dir/docs/make-pictures.sh" "$program_dir" "$scratch"
status=0
for picture in worked-example-fit.png hill-field-H4-fit.png lopsided-hill-envelope.png; do
  if cmp -s "$scratch/$picture" "$source_dir/docs/$picture"; then
    echo "docs/$picture: as the programs make it"
  else
    echo "docs/$picture differs from what the programs make now: run docs/make-pictures.sh build docs"
    status=1
  fi
done
exit $status
