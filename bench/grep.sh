#!/bin/bash
# svl -o next to grep, rg -j1 and ugrep -J1 on the 1 GiB corpus (bench/corpus.sh) and on the
# /usr/include tree: a rare literal, a common literal, a case-insensitive literal, a regular
# expression with a literal in it, and numbered lines. Each time is the best of three runs;
# outputs go to a file (grep stops at the first match when its output is /dev/null), and svl's
# output is checked against grep's where both mean the same.
# Usage: bench/grep.sh [path/to/svl]      (needs ripgrep and ugrep: apt-get install ripgrep ugrep)
set -euo pipefail
cd "$(dirname "$0")/.."
svl=$(realpath "${1:-build/lineout-release/driver/svl}")
corpus=$(bench/corpus.sh)
tree=/usr/include
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export LC_ALL=C

best_of_three() {  # command...; prints seconds
  local best=
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    "$@" >"$work/out" 2>/dev/null </dev/null || true
    end=$(date +%s%N)
    local t=$(((end - start) / 1000000))
    if [[ -z $best || $t -lt $best ]]; then best=$t; fi
  done
  printf '%d.%03d' $((best / 1000)) $((best % 1000))
}

# One row: label, then the four commands as strings (eval'd); svl first, grep second.
row() {
  local label=$1
  shift
  local times=() name
  local i=0
  for cmd in "$@"; do
    times+=("$(best_of_three eval "$cmd")")
    cp "$work/out" "$work/out$i"
    i=$((i + 1))
  done
  local same=differs
  cmp -s "$work/out0" "$work/out1" && same=same
  printf '%-34s %8s %8s %8s %8s   %6s %6s %6s   svl vs grep: %s (%d lines)\n' "$label" \
    "${times[0]}" "${times[1]}" "${times[2]}" "${times[3]}" \
    "$(echo "scale=2; ${times[0]} / ${times[1]}" | bc)" \
    "$(echo "scale=2; ${times[0]} / ${times[2]}" | bc)" \
    "$(echo "scale=2; ${times[0]} / ${times[3]}" | bc)" "$same" "$(wc -l <"$work/out0")"
}

header() {
  echo
  echo "$1"
  printf '%-34s %8s %8s %8s %8s   %6s %6s %6s\n' query svl grep rg ugrep s/grep s/rg s/ugrep
}

rare=Wolfgang common=the ci=error rx='[a-z]+ error' num=include

# Standard input is /dev/null, which reads as a terminal: svl scans only the corpus file,
# without a name prefix.
header "corpus $corpus ($(stat -c %s "$corpus") bytes), seconds"
row "rare literal '$rare'" "'$svl' -o -c- -x- '$corpus' - '$rare'" "grep -F '$rare' '$corpus'" \
  "rg -j1 -F '$rare' '$corpus'" "ugrep -J1 -F '$rare' '$corpus'"
row "common literal '$common'" "'$svl' -o -c- -x- '$corpus' - '$common'" \
  "grep -F '$common' '$corpus'" "rg -j1 -F '$common' '$corpus'" "ugrep -J1 -F '$common' '$corpus'"
row "case-insensitive literal '$ci'" "'$svl' -o -x- '$corpus' - '$ci'" \
  "grep -F -i '$ci' '$corpus'" "rg -j1 -F -i '$ci' '$corpus'" "ugrep -J1 -F -i '$ci' '$corpus'"
row "regex '$rx'" "'$svl' -o -c- -x '$corpus' - '$rx'" "grep -E '$rx' '$corpus'" \
  "rg -j1 '$rx' '$corpus'" "ugrep -J1 -E '$rx' '$corpus'"
row "numbered lines '$num'" "'$svl' -o# -c- -x- '$corpus' - '$num'" \
  "grep -n -F '$num' '$corpus'" "rg -j1 -n -F '$num' '$corpus'" "ugrep -J1 -n -F '$num' '$corpus'"

# The tree: every tool walks it itself; walk orders differ, so outputs are compared sorted.
header "tree $tree ($(find $tree -type f | wc -l) files), seconds"
sorted_row() {
  row "$@"
  sort "$work/out0" >"$work/s0"
  sort "$work/out1" >"$work/s1"
  cmp -s "$work/s0" "$work/s1" && echo "    (sorted outputs of svl and grep are the same)" ||
    echo "    (sorted outputs of svl and grep differ: $(diff "$work/s0" "$work/s1" | grep -c '^[<>]') lines)"
}
sorted_row "rare literal '$rare'" "'$svl' -o -r -c- -x- $tree - '$rare'" "grep -r -F '$rare' $tree" \
  "rg -j1 --no-ignore -F '$rare' $tree" "ugrep -J1 -r -F '$rare' $tree"
sorted_row "common literal '$common'" "'$svl' -o -r -c- -x- $tree - '$common'" \
  "grep -r -F '$common' $tree" "rg -j1 --no-ignore -F '$common' $tree" \
  "ugrep -J1 -r -F '$common' $tree"
sorted_row "case-insensitive literal '$ci'" "'$svl' -o -r -x- $tree - '$ci'" \
  "grep -r -F -i '$ci' $tree" "rg -j1 --no-ignore -F -i '$ci' $tree" \
  "ugrep -J1 -r -F -i '$ci' $tree"
sorted_row "regex '$rx'" "'$svl' -o -r -c- -x $tree - '$rx'" "grep -r -E '$rx' $tree" \
  "rg -j1 --no-ignore '$rx' $tree" "ugrep -J1 -r -E '$rx' $tree"
sorted_row "numbered lines '$num'" "'$svl' -o# -r -c- -x- $tree - '$num'" \
  "grep -r -n -F '$num' $tree" "rg -j1 --no-ignore -n -F '$num' $tree" \
  "ugrep -J1 -r -n -F '$num' $tree"
