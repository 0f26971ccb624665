#!/usr/bin/env bash
# The folders of src/ are layers: a folder includes headers only from the
# folders listed before it below, so that no include runs up a layer.
#   check_layers.sh [SOURCE_DIR]
set -euo pipefail
src=${1:-$(dirname "$0")/..}/src
# Lowest first. A new folder takes its place here.
layers=(errors host shard search profiles io clock parallel model refine driver app plot gis dem hills batch python tarnfit)

status=0
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done
for dir in "$src"/*/; do
  folder=$(basename "$dir")
  if [ -z "${rank[$folder]+set}" ]; then
    echo "src/$folder is in no layer: give it its place in tests/check_layers.sh"
    status=1
    continue
  fi
  while IFS=: read -r file included; do
    used=${included%%/*}
    [ "$used" = "$folder" ] && continue
    if [ -z "${rank[$used]+set}" ] || [ "${rank[$used]}" -ge "${rank[$folder]}" ]; then
      echo "${file#"$src"/} includes $included: src/$used is not a layer below src/$folder"
      status=1
    fi
  done < <(grep -rHoE '^#include "[a-z_]+/[^"]+"' "$dir" | sed -E 's/:#include "/:/; s/"$//')
done
[ $status -eq 0 ] && echo "every include of src/ runs down its layers (${#layers[@]} folders)"
exit $status
