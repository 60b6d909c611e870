#!/bin/bash
# What the undo journal costs: a tree-wide replacement of a common word (thousands of files
# changed) with the journal off (SVL_NO_JOURNAL=1) and on, with backups and with -b-, and
# with -b- and the journal on another file system than the tree (a tmpfs), where the old
# texts are copied instead of linked. Each run gets a fresh copy of the tree (hyperfine
# --prepare); every variant must leave the same files.
#   SVL        the binary (default build/release/driver/svl)
#   RUNS       timed runs per variant (default 10)
# Usage: bench/journal.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
svl=${SVL:-$top/build/release/driver/svl}
runs=${RUNS:-10}
[[ -x $svl ]] || { echo "journal.sh: no svl binary at $svl (set SVL)" >&2; exit 1; }
. "$top/scripts/setup.sh"
svl_need_packages hyperfine

work=$(mktemp -d /tmp/svl-journal-bench.XXXXXX)
shm=""
trap 'rm -rf "$work" ${shm:+"$shm"}' EXIT
mkdir -p "$work/tree-base"
cp -rL /usr/include "$work/tree-base/include" 2>/dev/null || true
files=$(find "$work/tree-base" -type f | wc -l)
changing=$(grep -rlw size_t "$work/tree-base" | wc -l)

state_disk=$work/state
if [[ -d /dev/shm && -w /dev/shm && $(stat -c %d /dev/shm) != $(stat -c %d "$work") ]]; then
  shm=$(mktemp -d /dev/shm/svl-journal-bench.XXXXXX)
fi

prepare="rm -rf $work/tree $state_disk ${shm:+$shm/state}; cp -a $work/tree-base $work/tree"
replace="cd $work/tree && $svl -n -r -c- -x- -w . - size_t = size_type"
variants=(
  "backups, no journal|SVL_NO_JOURNAL=1 $replace"
  "backups, journal|XDG_STATE_HOME=$state_disk $replace"
  "-b-, no journal|SVL_NO_JOURNAL=1 ${replace/-n/-n -b-}"
  "-b-, journal (links)|XDG_STATE_HOME=$state_disk ${replace/-n/-n -b-}"
)
[[ -n $shm ]] && variants+=("-b-, journal on tmpfs (copies)|XDG_STATE_HOME=$shm/state ${replace/-n/-n -b-}")

# Every variant changes the same files the same way.
reference=""
for v in "${variants[@]}"; do
  sh -c "$prepare"
  sh -c "${v#*|}" >/dev/null 2>&1
  sum=$(cd "$work/tree" && find . -type f ! -name '*1' -print0 | sort -z | xargs -0 md5sum | md5sum)
  [[ -z $reference ]] && reference=$sum
  [[ $sum == "$reference" ]] || { echo "journal.sh: '${v%%|*}' left other files" >&2; exit 1; }
done

args=()
for v in "${variants[@]}"; do args+=("--command-name=${v%%|*}" "${v#*|}"); done
echo "tree: $files files, $changing of them changed per run; $runs runs each"
hyperfine --style basic --runs "$runs" --prepare "$prepare" --export-json "$work/t.json" \
  "${args[@]}" >/dev/null
python3 - "$work/t.json" <<'EOF'
import json, sys
rows = json.load(open(sys.argv[1]))["results"]
base = {}
for r in rows:
    base.setdefault(r["command"].split(",")[0], r["median"])
print(f"{'variant':36} {'median s':>9} {'vs no journal':>14}")
for r in rows:
    ref = base[r["command"].split(",")[0]]
    print(f"{r['command']:36} {r['median']:9.3f} {r['median'] / ref:13.2f}x")
EOF
