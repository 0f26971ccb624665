#!/bin/bash
# Submits a hill inventory to Slurm as four jobs, each waiting for the one
# before it: a job array that samples the profiles of PARTS parts of the hills,
# their merge into profiles.csv, a job array that fits PARTS parts of those
# profiles on CPUS cores a task, and the merge into fits.csv. Run it in the
# folder that is to hold the results (parts/, logs/, profiles.csv, fits.csv).
#
#   submit.sh DEM CENTRES PARTS [CPUS]
#
# The centres are first sorted by tile (squares of TILE units of the centres'
# coordinates, 10000 by default: give the tile size of the mosaic) into
# centres-by-tile.csv, so that the hills of a part lie close together and its
# task reads few tiles. Prints the four job ids.
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: submit.sh DEM CENTRES PARTS [CPUS]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
dem=$1 centres=$2 parts=$3 cpus=${4:-4} tile=${TILE:-10000}
mkdir -p parts logs

# The heading (a first record whose coordinates are not numbers) stays first;
# the hills are ordered by tile row, tile column, then as they were.
sorted=centres-by-tile.csv
: >"$sorted"
awk -F, -v tile="$tile" -v heading="$sorted" '
  function floor(v) { return v < int(v) ? int(v) - 1 : int(v) }
  /^[[:space:]]*(#|$)/ { next }
  !seen++ && $2 !~ /^[[:space:]]*[-+.0-9]/ { print > heading; close(heading); next }
  { printf "%d %d %d\t%s\n", floor($3 / tile), floor($2 / tile), NR, $0 }
' "$centres" | sort -k1,1n -k2,2n -k3,3n | cut -f2- >>"$sorted"

export DEM=$dem CENTRES=$sorted PARTS=$parts
profiles=$(sbatch --parsable --array="1-$parts" "$here/inventory.sbatch" profiles)
merged=$(sbatch --parsable --dependency="afterok:$profiles" "$here/inventory.sbatch" merge-profiles)
fits=$(sbatch --parsable --dependency="afterok:$merged" --array="1-$parts" --cpus-per-task="$cpus" \
  "$here/inventory.sbatch" fits)
result=$(sbatch --parsable --dependency="afterok:$fits" "$here/inventory.sbatch" merge-fits)
echo "$profiles $merged $fits $result"
