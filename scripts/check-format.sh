#!/usr/bin/env bash
# Fails, naming the files, when a C or C++ source is not laid out as
# .clang-format says. `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
unformatted=()
while IFS= read -r -d '' file; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || unformatted+=("$file")
done < <(git ls-files -z '*.c' '*.cpp' '*.h')
if ((${#unformatted[@]})); then
  echo "Not formatted (run clang-format -i on them):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
