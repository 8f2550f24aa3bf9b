#!/usr/bin/env bash
# Where a stream's instructions go: the per-function callgrind counts of a
# stream run minus those of an empty run, largest first, so that start-up
# and shut-down cancel out and only the per-byte and per-sentence work stays.
#
# usage: profile-diff.sh STREAM.out EMPTY.out [TOP] [--inclusive]
set -euo pipefail

if (($# < 2)); then
  echo "usage: $0 STREAM.out EMPTY.out [TOP] [--inclusive]" >&2
  exit 2
fi
stream=$1 empty=$2 top=${3:-25} inclusive=no
[[ ${4:-} == --inclusive ]] && inclusive=yes

flat() {
  # One "function<TAB>count" line per function of a profile.
  callgrind_annotate --auto=no --inclusive="$inclusive" --threshold=100 "$1" 2>/dev/null |
    awk '/^ *[0-9][0-9,]* +\(/ {
           n = $1; gsub(",", "", n)
           sub(/^ *[0-9][0-9,]* +\([^)]*\) +/, "")
           if ($0 != "PROGRAM TOTALS") print $0 "\t" n
         }' | sort -t $'\t' -k1,1
}

diffs=$(mktemp)
trap 'rm -f "$diffs"' EXIT
join -t $'\t' -a 1 -a 2 -e 0 -o 0,1.2,2.2 <(flat "$stream") <(flat "$empty") |
  awk -F '\t' '{ print ($2 - $3) "\t" $1 }' | sort -t $'\t' -k1,1nr >"$diffs"

if [[ $inclusive == yes ]]; then
  # Inclusive counts overlap, so shares are of the stream's whole cost.
  total=$(( $(grep -E '^(totals|summary):' "$stream" | head -1 | awk '{print $2}') -
            $(grep -E '^(totals|summary):' "$empty" | head -1 | awk '{print $2}') ))
else
  total=$(awk -F '\t' '{ s += $1 } END { printf "%.0f", s }' "$diffs")
fi
label=self; [[ $inclusive == yes ]] && label=inclusive
printf "%16s  %6s  %s\n" "Ir stream-empty" "share" "function ($label)"
head -n "$top" "$diffs" | awk -F '\t' -v total="$total" \
  '{ printf "%16d  %5.1f%%  %s\n", $1, total ? 100 * $1 / total : 0, $2 }'
printf '%16d  %6s  %s\n' "$total" "" "total"
