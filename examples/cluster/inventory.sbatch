#!/bin/bash
# One stage of a hill inventory on a Slurm cluster; submit.sh submits the
# four stages, each after the one before it:
#   profiles        an array: task K samples the profiles of part K of the hills
#   merge-profiles  joins the parts into profiles.csv, the whole table
#   fits            an array: task K fits part K of the profiles of profiles.csv
#   merge-fits      joins the parts into fits.csv
# The merged files are byte for byte what one process writes: the rows of
# fits.csv name profiles.csv and its lines, as a run on one machine does.
# The stage's settings come from the environment that submit.sh exports: DEM,
# CENTRES (sorted by tile), PARTS and the tarnfit programs on PATH.
#SBATCH --job-name=tarnfit-inventory
#SBATCH --output=logs/%x-%A_%a.out
#SBATCH --time=04:00:00
set -euo pipefail
stage=$1

# A part is written under a temporary name and renamed when it is finished,
# so a task that Slurm runs again (a node failed) starts afresh. Status 2 with
# a finished part (its last line "# end of ...") means that some hills or
# profiles are error rows: the part is complete all the same.
run_part() {
  local output=$1
  shift
  rm -f "$output.partial"
  local status=0
  "$@" -o "$output.partial" || status=$?
  if [ "$status" -ne 0 ] && ! { [ "$status" -eq 2 ] && tail -n 1 "$output.partial" 2>/dev/null | grep -q '^# end of '; }; then
    echo "$stage: $output: failed with status $status" >&2
    exit "$status"
  fi
  mv "$output.partial" "$output"
}

parts_of() { seq -f "parts/$1-%g.csv" 1 "$PARTS"; }

case $stage in
  profiles)
    run_part "parts/profiles-$SLURM_ARRAY_TASK_ID.csv" \
      tarnfit-profile "$DEM" --centres "$CENTRES" --shard "$SLURM_ARRAY_TASK_ID/$PARTS"
    ;;
  merge-profiles)
    mapfile -t shards < <(parts_of profiles)
    tarnfit-profile --merge -o profiles.csv "${shards[@]}"
    ;;
  fits)
    run_part "parts/fits-$SLURM_ARRAY_TASK_ID.csv" \
      tarnfit-batch -j "${SLURM_CPUS_PER_TASK:-1}" --profile-column profile --shard "$SLURM_ARRAY_TASK_ID/$PARTS" \
      profiles.csv
    ;;
  merge-fits)
    mapfile -t shards < <(parts_of fits)
    tarnfit-batch --merge -o fits.csv "${shards[@]}"
    ;;
  *)
    echo "inventory.sbatch: no stage \"$stage\" (profiles, merge-profiles, fits, merge-fits)" >&2
    exit 2
    ;;
esac
