#!/bin/bash
# Tree-wide replacement against scripted peers, in one hyperfine run per workload: a tree of
# about 32,000 files (the headers of this machine, copied until there are that many), a rare
# word (few files change) and a common word (thousands change). Every command gets a fresh
# copy of the tree (--prepare), and every result is compared with sed's before timing.
# All-core rows: svl -j against the peers with xargs -P; one-process rows: svl -j1 (and the
# journal off, SVL_NO_JOURNAL=1, to show what the undo journal costs) against serial peers.
#   SVL        the binary (default build/release/driver/svl)
#   SVL_BEFORE another binary (an earlier commit's) timed beside it in the same runs (rows
#              named "before ...")
#   RUNS       timed runs per command (default 5)
#   FILES      files in the tree (default 32000)
#   ONLY       run only the workloads whose label contains this text (e.g. size_t, "one process")
# Usage: bench/tree_replace.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
svl=${SVL:-$top/build/release/driver/svl}
before=${SVL_BEFORE:-}
runs=${RUNS:-5}
only=${ONLY:-}
files=${FILES:-32000}
[[ -x $svl ]] || { echo "tree_replace.sh: no svl binary at $svl (set SVL)" >&2; exit 1; }
[[ -z $before || -x $before ]] || { echo "tree_replace.sh: no binary at $before (SVL_BEFORE)" >&2; exit 1; }
. "$top/scripts/setup.sh"
svl_need_packages ripgrep sd hyperfine perl
export LC_ALL=C

work=$(mktemp -d /tmp/svl-tree-replace.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/one" "$work/base"
cp -rL /usr/include "$work/one/include" 2>/dev/null || true
k=0
while (($(find "$work/base" -type f | wc -l) < files)); do
  cp -r "$work/one" "$work/base/copy$k"
  k=$((k + 1))
done
count=$(find "$work/base" -type f | wc -l)
(cd "$work/base" && find . -type f -print0 | sort -z) >"$work/names"
bytes=$(du -sb "$work/base" | cut -f1)
cpus=$(nproc)
export XDG_STATE_HOME=$work/state
# sync: the copy's pages are written out before the timed run, not during it.
prepare="rm -rf $work/tree $work/state; cp -r $work/base $work/tree; sync"

# The files of the tree as it was (backups the run made are left out).
sum_tree() { (cd "$work/tree" && xargs -0 md5sum <"$work/names" | md5sum); }

# workload LABEL FROM TO NAME|CMD...: every command runs in the tree; sed's result decides.
workload() {
  local label=$1 from=$2 to=$3
  shift 3
  [[ -z $only || $label == *"$only"* ]] || return 0
  local reference
  sh -c "$prepare"
  (cd "$work/tree" && grep -rlZ -F "$from" . | xargs -0 -r sed -i "s/$from/$to/g")
  reference=$(sum_tree)
  local args=() pair name cmd pairs=()
  # An svl row is timed with the earlier binary too, beside it.
  for pair in "$@"; do
    pairs+=("$pair")
    if [[ -n $before && $pair == svl* ]]; then
      pairs+=("before ${pair%%|*}|${pair#*|}")
      pairs[-1]=${pairs[-1]//$svl/$before}
    fi
  done
  for pair in "${pairs[@]}"; do
    name=${pair%%|*}
    cmd="cd $work/tree && ${pair#*|}"
    sh -c "$prepare"
    sh -c "$cmd" >/dev/null 2>&1 || true
    if [[ $(sum_tree) != "$reference" ]]; then
      echo "tree_replace.sh: $name leaves other files than sed in '$label'" >&2
      exit 1
    fi
    args+=(--command-name "$name" "$cmd")
  done
  echo "== $label ($(cd "$work/base" && grep -rlF "$from" . | wc -l) of $count files change)"
  echo "   load: $(uptime | sed 's/.*load average: //')"
  hyperfine --style basic --warmup 1 --runs "$runs" --prepare "$prepare" --export-json "$work/t.json" \
    "${args[@]}" >/dev/null
  python3 - "$work/t.json" <<'EOF'
import json, sys
rows = json.load(open(sys.argv[1]))["results"]
peers = [r["median"] for r in rows if not r["command"].startswith(("svl", "before svl"))]
best = min(peers) if peers else None
for r in rows:
    ratio = f"{r['median'] / best:6.2f}x best peer" if best else ""
    print(f"  {r['command']:41} {r['median']:8.3f} s  {ratio}")
EOF
}

for words in "PATH_MAX PATH_LIMIT" "size_t size_type"; do
  set -- $words
  from=$1 to=$2
  workload "all cores: $from -> $to" "$from" "$to" \
    "svl -j -n -b-|$svl -j -n -b- -c- -x- -r . - $from = $to" \
    "svl -j -n -b- no journal|SVL_NO_JOURNAL=1 $svl -j -n -b- -c- -x- -r . - $from = $to" \
    "svl -j -n (backups)|$svl -j -n -c- -x- -r . - $from = $to" \
    "svl -j -n no journal (backups)|SVL_NO_JOURNAL=1 $svl -j -n -c- -x- -r . - $from = $to" \
    "rg+sd|rg -l -0 -uu -F $from . | xargs -0 -r -P$cpus -n 64 sd -s $from $to" \
    "rg+perl|rg -l -0 -uu -F $from . | xargs -0 -r -P$cpus -n 64 perl -pi -e 's/$from/$to/g'" \
    "grep+sed|grep -rlZ -F $from . | xargs -0 -r -P$cpus -n 64 sed -i 's/$from/$to/g'"
  workload "one process: $from -> $to" "$from" "$to" \
    "svl -j1 -n -b-|$svl -j1 -n -b- -c- -x- -r . - $from = $to" \
    "svl -j1 -n -b- no journal|SVL_NO_JOURNAL=1 $svl -j1 -n -b- -c- -x- -r . - $from = $to" \
    "rg -j1+sd|rg -j1 -l -0 -uu -F $from . | xargs -0 -r sd -s $from $to" \
    "rg -j1+perl|rg -j1 -l -0 -uu -F $from . | xargs -0 -r perl -pi -e 's/$from/$to/g'" \
    "grep+sed|grep -rlZ -F $from . | xargs -0 -r sed -i 's/$from/$to/g'"
done
echo "tree: $count files, $bytes bytes; $runs runs each, medians; svl $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo '?')${before:+, before: $before}"
