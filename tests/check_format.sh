#!/usr/bin/env bash
# Checks that every C++ source of the project is formatted by .clang-format.
# Lists the files that are not, with the changes clang-format would make, and
# exits 1; clang-format -i FILE... formats them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
command -v clang-format >/dev/null || { echo "format check: clang-format not found" >&2; exit 1; }
if git rev-parse --git-dir >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
else
  mapfile -t files < <(find src tests bench fuzz -name '*.cpp' -o -name '*.h' | sort)
fi
unformatted=0
for file in "${files[@]}"; do
  if ! clang-format --style=file "$file" | cmp -s "$file" -; then
    echo "not formatted: $file" >&2
    clang-format --style=file "$file" | diff -u "$file" - | head -n 20 >&2 || true
    unformatted=$((unformatted + 1))
  fi
done
echo "format check: ${#files[@]} files, $unformatted not formatted"
[ "$unformatted" -eq 0 ]
