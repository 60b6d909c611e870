#!/bin/bash
# One large file, one thread: svl -o next to grep, rg -j1 and ugrep -J1 on the 1 GiB corpus of
# bench/corpus.sh (from the page cache), every row one hyperfine run holding svl (and, when
# given, a second svl binary, so a before/after comparison shares the run and its load) and
# its peers. Each tool's output is compared with svl's before timing; a peer whose output
# differs is timed but not counted as the best peer. The last row times -o on a pipe against
# the same file.
#   SVL        the binary (default build/release/driver/svl)
#   SVL_OTHER  a second binary timed in the same runs (say, the one before a change)
#   RUNS       timed runs per command (default 5)
#   ONLY       run only the rows whose label contains this text
#   SKIP       leave out the peers with these names (say "ugrep", whose \w+ing\b takes minutes)
# Usage: bench/single.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
svl=$(realpath "${SVL:-$top/build/release/driver/svl}")
other=${SVL_OTHER:+$(realpath "$SVL_OTHER")}
runs=${RUNS:-5}
only=${ONLY:-}
skip=" ${SKIP:-} "
export LC_ALL=C
. "$top/scripts/setup.sh"
svl_need_packages ripgrep ugrep hyperfine jq
corpus=$("$top/bench/corpus.sh")
work=$(mktemp -d "${TMPDIR:-/tmp}/svl-single.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat "$corpus" >/dev/null  # into the page cache

rows=()
# row LABEL SVL_ARGS [NAME|CMD ...]: svl runs as "$svl SVL_ARGS"; peers as given.
row() {
  local label=$1 svl_args=$2
  shift 2
  [[ -n $only && $label != *"$only"* ]] && return 0
  local names=(svl) cmds=("'$svl' $svl_args") pair
  [[ -n $other ]] && names+=(svl-other) cmds+=("'$other' $svl_args")
  for pair in "$@"; do
    [[ $skip == *" ${pair%%|*} "* ]] && continue
    names+=("${pair%%|*}")
    cmds+=("${pair#*|}")
  done
  echo "== $label" >&2
  local i sums=()
  for i in "${!cmds[@]}"; do
    sh -c "${cmds[$i]}" >"$work/out" 2>/dev/null </dev/null || true
    sums+=("$(md5sum <"$work/out" | cut -c1-32)")
  done
  local args=(--style basic --runs "$runs" --warmup 1 --output pipe --ignore-failure
    --export-json "$work/h.json")
  for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "${cmds[$i]}"); done
  hyperfine "${args[@]}" >&2
  local medians
  mapfile -t medians < <(jq -r '.results[].median' "$work/h.json")
  local best="" best_name="-" line
  for i in "${!cmds[@]}"; do
    [[ ${names[$i]} == svl* ]] && continue
    [[ ${sums[$i]} != "${sums[0]}" ]] && continue
    if [[ -z $best ]] || (($(echo "${medians[$i]} < $best" | bc -l))); then
      best=${medians[$i]}
      best_name=${names[$i]}
    fi
  done
  line=$(printf '%-34s' "$label")
  for i in "${!cmds[@]}"; do
    local mark=""
    [[ ${sums[$i]} != "${sums[0]}" ]] && mark="*"
    line+=$(printf ' %s %.3f%s' "${names[$i]}" "${medians[$i]}" "$mark")
  done
  if [[ -n $best ]]; then
    line+=$(printf '  ratio %.2f' "$(echo "${medians[0]} / $best" | bc -l)")
    [[ -n $other ]] && line+=$(printf ' (other %.2f)' "$(echo "${medians[1]} / $best" | bc -l)")
    line+=" to $best_name"
  fi
  rows+=("$line")
}

c=$corpus
row "rare literal 'Wolfgang'" "-o -c- -x- '$c' - Wolfgang" "grep|grep -F Wolfgang '$c'" \
  "rg|rg -j1 -F Wolfgang '$c'" "ugrep|ugrep -a -J1 -F Wolfgang '$c'"
row "common literal 'the'" "-o -c- -x- '$c' - the" "grep|grep -F the '$c'" \
  "rg|rg -j1 -F the '$c'" "ugrep|ugrep -a -J1 -F the '$c'"
row "-i literal 'error'" "-o -x- '$c' - error" "grep|grep -F -i error '$c'" \
  "rg|rg -j1 -F -i error '$c'" "ugrep|ugrep -a -J1 -F -i error '$c'"
row "regex '\\w+ing\\b'" "-o -c- '$c' - '\\w+ing\\b'" "grep|grep -E '\\w+ing\\b' '$c'" \
  "rg|rg -j1 '(?-u)\\w+ing\\b' '$c'" "ugrep|ugrep -a -J1 -E '\\w+ing\\b' '$c'"
row "-i regex '\\w+_max\\b'" "-o '$c' - '\\w+_max\\b'" "grep|grep -i -E '\\w+_max\\b' '$c'" \
  "rg|rg -j1 -i '(?-u)\\w+_max\\b' '$c'" "ugrep|ugrep -a -J1 -i -E '\\w+_max\\b' '$c'"
row "regex '[A-Z][a-z]+ [A-Z][a-z]+'" "-o -c- '$c' - '[A-Z][a-z]+ [A-Z][a-z]+'" \
  "grep|grep -E '[A-Z][a-z]+ [A-Z][a-z]+' '$c'" "rg|rg -j1 '(?-u)[A-Z][a-z]+ [A-Z][a-z]+' '$c'" \
  "ugrep|ugrep -a -J1 -E '[A-Z][a-z]+ [A-Z][a-z]+' '$c'"
# Counting only: outputs differ in form, so no peer counts as best here; the times still show.
row "count -n -k 'include'" "-n -k -c- -x- '$c' - include" "grep-c|grep -c -F include '$c'" \
  "rg-c|rg -j1 -c -F include '$c'"
# The same search of the file and of a pipe (standard input when it is no terminal): within
# 1.1x of the file is the aim. Naming /dev/stdin as well would search the input twice.
row "-o 'the', file and pipe" "-o -c- -x- '$c' - the" "svl-pipe|cat '$c' | '$svl' -o -c- -x- - the"

echo
echo "svl $svl${other:+, other $other}; corpus $corpus ($(stat -c %s "$corpus") bytes); $runs runs;" \
  "medians in seconds; * marks an output that differs from svl's; load $(cut -d' ' -f1-3 /proc/loadavg)"
for r in "${rows[@]}"; do echo "$r"; done
