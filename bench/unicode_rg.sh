#!/bin/bash
# svl in a UTF-8 locale next to ripgrep with its default Unicode classes (rg -j1, one thread
# like svl), and next to svl itself under LC_ALL=C: each row is one hyperfine run holding its
# commands, so the ratios come from the same minutes of a shared machine. Texts: 64 MiB of
# the real-text corpus (bench/corpus.sh; mostly ASCII, with other scripts in places) and
# 32 MiB of generated mixed-script text (German, Turkish, Greek, Cyrillic, CJK and English
# words). Outputs are compared before timing; a peer whose output differs is marked.
#   RUNS    timed runs per command (default 5)
#   BEFORE  another svl (an earlier build, say): each row times it too, in the same run
# Usage: bench/unicode_rg.sh [path/to/svl]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
svl=$(realpath "${1:-$top/build/release/driver/svl}")
runs=${RUNS:-5}
before=${BEFORE:+$(realpath "$BEFORE")}
work=$(mktemp -d "${TMPDIR:-/tmp}/svl-unicode-rg.XXXXXX")
trap 'rm -rf "$work"' EXIT
. "$top/scripts/setup.sh"
svl_need_packages ripgrep hyperfine jq

head -c $((64 << 20)) "$("$top/bench/corpus.sh")" >"$work/real.txt"
python3 - "$work/mixed.txt" <<'EOF'
import random, sys
words = ("Straße größe Ärger über Übung schön Fußball Mädchen "
         "ılık İstanbul ışık çiçek güneş kitap "
         "αλφα Σοφία λόγος ψυχή θάλασσα ΟΔΟΣ "
         "Москва москва МОСКВА книга город Привет "
         "日本語 東京 中文 漢字 "
         "the running dogs jumping error Wolfgang this").split()
rng = random.Random(25)
out, size = [], 0
while size < (32 << 20):
    line = " ".join(rng.choice(words) for _ in range(rng.randint(3, 14))) + "\n"
    out.append(line)
    size += len(line.encode())
open(sys.argv[1], "w", encoding="utf-8").write("".join(out))
EOF

# row LABEL FILE, then "name|command" pairs; the first is svl under C.UTF-8.
row() {
  local label=$1 file=$2
  shift 2
  local names=() cmds=() checks=() pair ref=""
  for pair in "$@"; do
    names+=("${pair%%|*}")
    cmds+=("${pair#*|}")
  done
  if [[ -n ${BEFORE:-} ]]; then
    names+=(before)
    cmds+=("${cmds[0]//"'$svl'"/"'$before'"}")
  fi
  local i sum
  for i in "${!cmds[@]}"; do
    (cd "$work" && sh -c "${cmds[$i]}") >"$work/out" 2>/dev/null </dev/null || true
    sum=$(md5sum <"$work/out")
    if ((i == 0)); then
      ref=$sum
      [[ -s $work/out ]] && checks+=("$(wc -l <"$work/out") lines") || checks+=(empty)
    elif [[ $sum == "$ref" ]]; then
      checks+=(same)
    else
      checks+=(differs)
    fi
  done
  local args=(--style none --runs "$runs" --warmup 3 --output pipe --export-json "$work/h.json")
  for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "cd '$work' && ${cmds[$i]}"); done
  hyperfine "${args[@]}" >/dev/null 2>&1 || true
  local medians
  mapfile -t medians < <(jq -r '.results[].median' "$work/h.json")
  printf '%-44s %-6s' "$label" "$file"
  for i in "${!cmds[@]}"; do
    printf '  %s %.3f s' "${names[$i]}" "${medians[$i]}"
    ((i > 0)) && printf ' (%.2fx, %s)' "$(echo "${medians[0]} / ${medians[$i]}" | bc -l)" "${checks[$i]}"
  done
  printf '   [svl: %s]\n' "${checks[0]}"
}

U="LC_ALL=C.UTF-8"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg); medians of $runs runs; (svl/other, output)"
row "regex '\\w+ing\\b'" real \
  "svl|$U '$svl' -o -c- -x real.txt - '\\w+ing\\b'" "rg|$U rg -j1 '\\w+ing\\b' real.txt"
row "regex '\\w+ing\\b'" mixed \
  "svl|$U '$svl' -o -c- -x mixed.txt - '\\w+ing\\b'" "rg|$U rg -j1 '\\w+ing\\b' mixed.txt"
row "literal 'error' ignoring case" real \
  "svl|$U '$svl' -o -x- real.txt - error" "rg|$U rg -j1 -i -F error real.txt"
row "literal 'this' ignoring case (s: also ſ)" real \
  "svl|$U '$svl' -o -x- real.txt - this" "rg|$U rg -j1 -i -F this real.txt"
row "literal 'москва' ignoring case" mixed \
  "svl|$U '$svl' -o -x- mixed.txt - москва" "rg|$U rg -j1 -i -F москва mixed.txt"
row "literal 'größe' ignoring case" mixed \
  "svl|$U '$svl' -o -x- mixed.txt - größe" "rg|$U rg -j1 -i -F größe mixed.txt"
row "ASCII regex '[a-z]+ error' exact" real \
  "svl|$U '$svl' -o -c- -x real.txt - '[a-z]+ error'" "svl-C|LC_ALL=C '$svl' -o -c- -x real.txt - '[a-z]+ error'"
row "ASCII literal 'Wolfgang' exact" real \
  "svl|$U '$svl' -o -c- -x- real.txt - Wolfgang" "svl-C|LC_ALL=C '$svl' -o -c- -x- real.txt - Wolfgang"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
