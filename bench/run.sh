#!/bin/bash
# The side-by-side benchmark in one command: builds the Release binary, prepares the corpora
# (real text from this machine, under a temporary directory), installs the peers when root
# (ripgrep, ugrep, sd, hyperfine), checks that svl gives the same output or the same changed
# files as each peer, then times every workload as one hyperfine run holding svl and its
# peers, and prints one table. A peer whose result differs from svl's is timed but never
# counted as the best peer. Peers are held to one thread (rg -j1, ugrep -J1) like svl, and
# read bytes as svl does: ugrep -a (it stops at the first line that is not UTF-8 otherwise)
# and rg's (?-u) (its \b would take accented letters as word characters).
#   --quick      a 32 MiB text file and a tree of 1,500 files (under two minutes)
#   --jobs       only the -j rows, on the full tree of 32,000 files
#   SVL_BUILD    build directory (default build/release)
#   RUNS         timed runs per command (default 5, 3 with --quick)
# Usage: bench/run.sh [--quick | --jobs]
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
quick=0 jobs_only=0
[[ ${1:-} == --quick ]] && quick=1
# The -j rows alone take the quick corpus (not searched) and the full tree.
[[ ${1:-} == --jobs ]] && quick=1 jobs_only=1
build=$(realpath -m "${SVL_BUILD:-$top/build/release}")
export LC_ALL=C

. "$top/scripts/setup.sh"
svl_need_packages ripgrep ugrep sd hyperfine time jq
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" svl >/dev/null
svl=$build/driver/svl

work=$(mktemp -d "${TMPDIR:-/tmp}/svl-run-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The undo journal of the replace rows goes with the work, not into the tester's own store.
export XDG_STATE_HOME=$work/state

# Corpora. The full run searches the 1 GiB corpus of bench/corpus.sh and replaces in its
# first 100 MiB; the quick run takes 32 MiB of it when it is already built, else 32 MiB of
# the headers on this machine. The tree is /usr/include with links resolved.
if ((quick)); then
  runs=${RUNS:-3}
  cached=${SVL_CORPUS_DIR:-/tmp/svl-corpus}/corpus-1024m.txt
  if [[ -s $cached ]]; then
    head -c $((32 << 20)) "$cached" >"$work/search.txt"
  else
    while (($(stat -c %s "$work/search.txt" 2>/dev/null || echo 0) < (32 << 20))); do
      find /usr/include /usr/share/doc -type f ! -name '*.gz' -print0 | sort -z |
        xargs -0 grep -lIZ '' -- 2>/dev/null | xargs -0 cat -- >>"$work/search.txt" 2>/dev/null || true
      [[ -s $work/search.txt ]] || { echo "run.sh: no text found on this machine" >&2; exit 1; }
    done
    truncate -s $((32 << 20)) "$work/search.txt"
  fi
  search=$work/search.txt
  cp "$search" "$work/base.txt"
  tree_files=1500
  ((jobs_only)) && tree_files=0
else
  runs=${RUNS:-5}
  search=$("$top/bench/corpus.sh")
  head -c $((100 << 20)) "$search" >"$work/base.txt"
  tree_files=0
fi
mkdir -p "$work/tree-base"
cp -rL /usr/include "$work/tree-base/include" 2>/dev/null || true
if ((tree_files)); then
  # Keep the first files in name order, so every quick run uses the same tree.
  (cd "$work/tree-base" && find . -type f | sort | tail -n +$((tree_files + 1)) | xargs -r rm -f)
fi
count=$(find "$work/tree-base" -type f | wc -l)

# A command line as hyperfine runs it: through sh, from $work.
run_sh() { (cd "$work" && sh -c "$1") >"$2" 2>/dev/null </dev/null || true; }

peak_rss() {  # command: svl's peak resident set size in MiB
  (cd "$work" && /usr/bin/time -f %M -o "$work/rss" sh -c "$1" >/dev/null 2>&1 </dev/null) || true
  awk '{ printf "%.1f", $1 / 1024 }' "$work/rss"
}

# The peak of private memory (RssAnon, sampled every 10 ms) in MiB: unlike the resident set
# it leaves out the pages of a file the command maps.
. "$top/bench/anon.sh"

rows=()
# workload LABEL KIND PREPARE SVL_CMD [NAME|CMD ...]
#   KIND out: commands write their output to stdout; it must equal svl's.
#   KIND sorted: the same, compared sorted (walk orders differ).
#   KIND file: commands change f.txt (made by PREPARE); the bytes must equal svl's.
#   KIND tree: commands change tree/ (made by PREPARE); every file must equal svl's.
workload() {
  local label=$1 kind=$2 prepare=$3 svl_cmd=$4
  shift 4
  local names=(svl) cmds=("$svl_cmd") checks=(ok) pair
  for pair in "$@"; do
    local name=${pair%%|*}
    command -v "${name%%-*}" >/dev/null || continue
    names+=("$name")
    cmds+=("${pair#*|}")
  done
  echo "== $label" >&2
  local i reference="" sum
  for i in "${!cmds[@]}"; do
    [[ -n $prepare ]] && run_sh "$prepare" /dev/null
    run_sh "${cmds[$i]}" "$work/out"
    case $kind in
      out) sum=$(md5sum <"$work/out") ;;
      sorted) sum=$(sort "$work/out" | md5sum) ;;
      file) sum=$(md5sum <"$work/f.txt") ;;
      tree) sum=$(cd "$work/tree" && find . -type f -print0 | sort -z | xargs -0 md5sum | md5sum) ;;
    esac
    if ((i == 0)); then
      reference=$sum
      # A check of nothing proves nothing: svl must have found or changed something.
      case $kind in
        out | sorted) [[ -s $work/out ]] || checks[0]="svl-empty" ;;
        file) cmp -s "$work/f.txt" "$work/base.txt" && checks[0]="svl-unchanged" ;;
        tree) diff -rq "$work/tree" "$work/tree-base" >/dev/null && checks[0]="svl-unchanged" ;;
      esac
    elif [[ $sum == "$reference" ]]; then
      checks+=(ok)
    else
      checks+=(differs)
      echo "   ${names[$i]}: output differs from svl's" >&2
    fi
  done
  [[ -n $prepare ]] && run_sh "$prepare" /dev/null
  local rss anon
  rss=$(peak_rss "$svl_cmd")
  anon=$(cd "$work" && peak_anon sh -c "$svl_cmd")

  local args=(--style basic --runs "$runs" --warmup 1 --output pipe --ignore-failure --export-json "$work/h.json")
  [[ -n $prepare ]] && args+=(--prepare "cd '$work' && $prepare")
  for i in "${!cmds[@]}"; do args+=(-n "${names[$i]}" "cd '$work' && ${cmds[$i]}"); done
  hyperfine "${args[@]}" >&2

  local medians
  mapfile -t medians < <(jq -r '.results[].median' "$work/h.json")
  local best="" best_name="-" best_median="" different=()
  for i in "${!cmds[@]}"; do
    ((i == 0)) && continue
    if [[ ${checks[$i]} != ok ]]; then
      different+=("${names[$i]}")
      continue
    fi
    if [[ -z $best ]] || (($(echo "${medians[$i]} < $best" | bc -l))); then
      best=${medians[$i]}
      best_name=${names[$i]}
    fi
  done
  local ratio="-"
  if [[ -n $best ]]; then
    best_median=$(printf '%.3f' "$best")
    ratio=$(printf '%.2f' "$(echo "${medians[0]} / $best" | bc -l)")
  else
    best_median="-"
  fi
  local note=${checks[0]}
  ((${#different[@]})) && note+=" (differs: ${different[*]})"
  rows+=("$(printf '%-30s %9.3f  %-7s %9s %7s %9s %9s  %s' "$label" "${medians[0]}" "$best_name" \
    "$best_median" "$ratio" "$rss" "$anon" "$note")")
}

word=the rare=Wolfgang num=include rx='[a-z]+ing\b'
s=search.txt
[[ $search == "$work/search.txt" ]] || ln -s "$search" "$work/search.txt"

if ((!jobs_only)); then
# Standard input is /dev/null under hyperfine, which reads as a terminal: svl scans only the
# file named, without a name prefix, as the peers do.
workload "literal search '$rare'" out "" "$svl -o -c- -x- $s - $rare" \
  "grep|grep -F $rare $s" "rg|rg -j1 -F $rare $s" "ugrep|ugrep -a -J1 -F $rare $s"
workload "literal search '$word'" out "" "$svl -o -c- -x- $s - $word" \
  "grep|grep -F $word $s" "rg|rg -j1 -F $word $s" "ugrep|ugrep -a -J1 -F $word $s"
workload "regex search '$rx'" out "" "$svl -o -c- $s - '$rx'" \
  "grep|grep -E '$rx' $s" "rg|rg -j1 '(?-u)$rx' $s" "ugrep|ugrep -a -J1 -E '$rx' $s"
workload "line numbers -o# '$num'" out "" "$svl -o# -c- -x- $s - $num" \
  "grep|grep -n -F $num $s" "rg|rg -j1 -n -F $num $s" "ugrep|ugrep -a -J1 -n -F $num $s"

copy='cp base.txt f.txt'
mib=$(($(stat -c %s "$work/base.txt") >> 20))
workload "replace '$word' ($mib MiB)" file "$copy" "$svl -n -b- -c- -x- f.txt - $word = THE" \
  "sed|sed -i s/$word/THE/g f.txt" "perl|perl -pi -e s/$word/THE/g f.txt" \
  "sd|sd -s $word THE f.txt"
workload "replace (\\w+)ing\\b ($mib MiB)" file "$copy" \
  "$svl -n -b- -c- f.txt - '(\\w+)ing\\b' = '\\1ed'" \
  "sed|sed -E -i 's/(\\w+)ing\\b/\\1ed/g' f.txt" \
  "perl|perl -pi -e 's/(\\w+)ing\\b/\$1ed/g' f.txt" \
  "sd|sd '(\\w+)ing\\b' '\${1}ed' f.txt"

fresh_tree='rm -rf tree && cp -r tree-base tree'
workload "tree replace ($count files)" tree "$fresh_tree" \
  "cd tree && $svl -n -b- -c- -x- -r '*' - size_t = SIZE_T" \
  "sed|cd tree && find . -type f -print0 | xargs -0 sed -i s/size_t/SIZE_T/g" \
  "perl|cd tree && find . -type f -print0 | xargs -0 perl -pi -e s/size_t/SIZE_T/g"
# Every tool names the files as tree/...; rg and ugrep are told not to skip hidden or
# ignored files, so all four search the same set.
workload "tree search ($count files)" sorted "" "$svl -o -r -c- -x- tree-base - size_t" \
  "grep|grep -r -F size_t tree-base" "rg|rg -j1 --no-ignore --hidden -F size_t tree-base" \
  "ugrep|ugrep -a -J1 -r -F size_t tree-base"

fi

# -j: all processors on a tree of about 32,000 files (4,000 with --quick): the headers,
# copied until there are that many. Peers use all their threads here, as svl does.
jobs_files=$( ((quick && !jobs_only)) && echo 4000 || echo 32000)
mkdir -p "$work/jobs-base"
k=0
while (($(find "$work/jobs-base" -type f | wc -l) < jobs_files)); do
  cp -r "$work/tree-base" "$work/jobs-base/copy$k"
  k=$((k + 1))
done
jcount=$(find "$work/jobs-base" -type f | wc -l)
cpus=$(nproc)
workload "-j tree search ($jcount files)" sorted "" "$svl -j -o -r -c- -x- jobs-base - size_t" \
  "rg|rg --no-ignore --hidden -F size_t jobs-base" \
  "rg-j1|rg -j1 --no-ignore --hidden -F size_t jobs-base"
workload "-j tree search -i regex ($jcount files)" sorted "" \
  "$svl -j -o -r jobs-base - 'uint(8|16|32)_t'" \
  "rg|rg --no-ignore --hidden -i '(?-u)uint(8|16|32)_t' jobs-base" \
  "rg-j1|rg -j1 --no-ignore --hidden -i '(?-u)uint(8|16|32)_t' jobs-base"
fresh_jobs='rm -rf tree && cp -r jobs-base tree'
workload "-j tree replace ($jcount files)" tree "$fresh_jobs" \
  "cd tree && $svl -j -n -b- -c- -x- -r '*' - size_t = SIZE_T" \
  "sd|cd tree && rg -l --no-ignore --hidden -F size_t . | xargs -d '\\n' -P$cpus -n 64 sd -s size_t SIZE_T"
for j in 1 2 4 8 $cpus; do
  workload "-j$j tree search ($jcount files)" sorted "" "$svl -j$j -o -r -c- -x- jobs-base - size_t"
done

echo
echo "svl $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo '?'), $( ((quick)) && echo quick || echo full) mode," \
  "search file $(stat -L -c %s "$search") bytes, $runs runs each; times are medians in seconds"
printf '%-30s %9s  %-7s %9s %7s %9s %9s  %s\n' workload svl "peer" median ratio "RSS MiB" "anon MiB" check
for r in "${rows[@]}"; do echo "$r"; done
echo "RSS is svl's peak resident set, anon its peak private memory (RssAnon). A regular expression"
echo "with no bound on its match length ([a-z]+, \\w+) makes the whole file one window: the file is"
echo "mapped, so its pages count in RSS but not in anon."
