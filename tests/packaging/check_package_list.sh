#!/usr/bin/env bash
# packaging/debian-packages.txt names each package once.
#   check_package_list.sh LIST
set -euo pipefail
twice=$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -v '^$' | sort | uniq -d)
[ -z "$twice" ] || { echo "listed more than once: $twice"; exit 1; }
echo "$(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$1" | grep -vc '^$') packages, each once"
