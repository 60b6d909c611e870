#!/bin/bash
# svl -o in a UTF-8 locale next to the same command under LC_ALL=C on the 1 GiB corpus
# (bench/corpus.sh): ASCII-only strings must cost no more there (the byte matchers serve them
# whenever their matches are the same), and the outputs must be the same. Strings that need
# Unicode rules (\w, a letter whose case forms leave ASCII) are timed too, for the record.
# Each time is the best of three runs.
# Usage: bench/unicode.sh [path/to/svl]
set -euo pipefail
cd "$(dirname "$0")/.."
svl=$(realpath "${1:-build/release/driver/svl}")
corpus=$(bench/corpus.sh)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

best_of_three() {  # locale, then the svl arguments; prints milliseconds
  local locale=$1 best=
  shift
  for _ in 1 2 3; do
    local start end
    start=$(date +%s%N)
    LC_ALL=$locale "$svl" "$@" >"$work/out.$locale" 2>/dev/null </dev/null || true
    end=$(date +%s%N)
    local t=$(((end - start) / 1000000))
    if [[ -z $best || $t -lt $best ]]; then best=$t; fi
  done
  echo "$best"
}

row() {  # label, then the svl arguments before the corpus and the strings after "-"
  local label=$1 opts=$2
  shift 2
  local c u
  c=$(best_of_three C $opts "$corpus" - "$@")
  u=$(best_of_three C.UTF-8 $opts "$corpus" - "$@")
  local same=differs
  cmp -s "$work/out.C" "$work/out.C.UTF-8" && same=same
  printf '%-36s %8d %8d   %5s   outputs %s (%d lines)\n' "$label" "$c" "$u" \
    "$(echo "scale=3; $u / $c" | bc)" "$same" "$(wc -l <"$work/out.C.UTF-8")"
}

echo "corpus $corpus ($(stat -c %s "$corpus") bytes), milliseconds"
printf '%-36s %8s %8s   %5s\n' query LC_ALL=C C.UTF-8 ratio
echo "ASCII-only strings (target: ratio at most 1.05, same output)"
row "literal 'Wolfgang' exact" "-o -c- -x-" Wolfgang
row "literal 'the' exact" "-o -c- -x-" the
row "literal 'error' ignoring case" "-o -x-" error
row "regex '[a-z]+ error' exact" "-o -c- -x" '[a-z]+ error'
row "regex 'err(or|no)' ignoring case" "-o -x" 'err(or|no)'
row "regex '^#include' exact" "-o -c- -x" '^#include'
echo "strings that take the Unicode rules in a UTF-8 locale (outputs may differ)"
row "literal 'this' ignoring case (s)" "-o -x-" this
row "regex '\\w+ing\\b'" "-o -c- -x" '\w+ing\b'
row "regex 'stra.e' exact" "-o -c- -x" 'stra.e'
row "literal 'größe' ignoring case" "-o -x-" 'größe'
