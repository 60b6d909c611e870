#!/bin/bash
# Automatic replacement against sed -i, perl -pi and sd, side by side, each on a fresh copy:
# one 100 MiB real-text file (a common word; a regular expression with a group) and a tree
# of about 10,000 small files copied from /usr/include (a common identifier). Every tool must
# leave the same bytes; the table gives the best of three runs and each tool's time over svl's.
#   SVL        the binary (default build/release/driver/svl)
#   RUNS       runs per tool (default 3)
# Usage: bench/replace.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
svl=${SVL:-$top/build/release/driver/svl}
runs=${RUNS:-3}
[[ -x $svl ]] || { echo "replace.sh: no svl binary at $svl (set SVL)" >&2; exit 1; }

work=$(mktemp -d /tmp/svl-replace-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
# The undo journal of the replace rows goes with the work, not into the tester's own store.
export XDG_STATE_HOME=$work/state

corpus=$("$top/bench/corpus.sh")
head -c $((100 * 1024 * 1024)) "$corpus" >"$work/base.txt"

# The tree: /usr/include with links resolved, topped up to 10,000 files with more copies.
mkdir -p "$work/tree-base"
cp -rL /usr/include "$work/tree-base/include" 2>/dev/null || true
count=$(find "$work/tree-base" -type f | wc -l)
extra=0
while ((count < 10000)); do
  extra=$((extra + 1))
  mkdir -p "$work/tree-base/extra$extra"
  (cd "$work/tree-base/include" && find . -type f >"$work/list" &&
    head -n $((10000 - count)) "$work/list" >"$work/some" &&
    tar -cf - -T "$work/some" | tar -xf - -C "$work/tree-base/extra$extra")
  count=$(find "$work/tree-base" -type f | wc -l)
done

now() { date +%s.%N; }

# best_time SETUP COMMAND: the fastest of $runs runs of COMMAND, each after SETUP.
best_time() {
  local setup=$1 command=$2 best="" t0 t1 t
  for ((i = 0; i < runs; i++)); do
    eval "$setup"
    t0=$(now)
    eval "$command" >/dev/null 2>&1 || true
    t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [[ -z $best ]] || (($(echo "$t < $best" | bc -l))); then best=$t; fi
  done
  echo "$best"
}

# One task: label, how to make a fresh copy, then "name|command" pairs; svl comes first.
task() {
  local label=$1 setup=$2 check=$3
  shift 3
  echo
  echo "== $label"
  printf '%-8s %10s %8s  %s\n' tool seconds ratio output
  local base_time="" reference=""
  for pair in "$@"; do
    local name=${pair%%|*} command=${pair#*|}
    if [[ $name != svl ]] && ! command -v "$name" >/dev/null; then
      printf '%-8s %10s\n' "$name" "missing"
      continue
    fi
    local t sum
    t=$(best_time "$setup" "$command")
    sum=$(eval "$check")
    [[ -z $reference ]] && reference=$sum
    local same="same"
    [[ $sum == "$reference" ]] || same="DIFFERENT"
    [[ -z $base_time ]] && base_time=$t
    printf '%-8s %10.3f %8.2f  %s\n' "$name" "$t" "$(echo "$t / $base_time" | bc -l)" "$same"
  done
}

file_setup='cp "$work/base.txt" "$work/f.txt"'
file_check='md5sum <"$work/f.txt"'
task "100 MiB file, common word (the -> THE)" "$file_setup" "$file_check" \
  "svl|$svl -n -b- -c- -x- $work/f.txt - the = THE </dev/null" \
  "sed|sed -i s/the/THE/g $work/f.txt" \
  "perl|perl -pi -e s/the/THE/g $work/f.txt" \
  "sd|sd -s the THE $work/f.txt"

task "100 MiB file, (\\w+)ing\\b -> \\1ed" "$file_setup" "$file_check" \
  "svl|$svl -n -b- -c- $work/f.txt - '(\\w+)ing\\b' = '\\1ed' </dev/null" \
  "sed|sed -E -i 's/(\\w+)ing\\b/\\1ed/g' $work/f.txt" \
  "perl|perl -pi -e 's/(\\w+)ing\\b/\$1ed/g' $work/f.txt" \
  "sd|sd '(\\w+)ing\\b' '\${1}ed' $work/f.txt"

tree_setup='rm -rf "$work/tree"; cp -r "$work/tree-base" "$work/tree"'
tree_check='(cd "$work/tree" && find . -type f -print0 | sort -z | xargs -0 cat | md5sum)'
echo
echo "tree: $count files, $(du -sh "$work/tree-base" | cut -f1)"
task "tree, common identifier (size_t -> SIZE_T)" "$tree_setup" "$tree_check" \
  "svl|(cd $work/tree && $svl -n -b- -c- -x- -r '*' - size_t = SIZE_T </dev/null)" \
  "sed|(cd $work/tree && find . -type f -print0 | xargs -0 sed -i s/size_t/SIZE_T/g)" \
  "perl|(cd $work/tree && find . -type f -print0 | xargs -0 perl -pi -e s/size_t/SIZE_T/g)"
