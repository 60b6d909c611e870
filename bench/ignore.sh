#!/bin/bash
# What -g costs a walk: a repository of copies of /usr/include with a realistic .gitignore at
# its root and in a few subdirectories (and a little build output they exclude), timed in one
# hyperfine run per row:
#   walk    svl with a wildcard that no name matches (every directory listed and every name
#           tried, nothing opened) with and without -g, against rg --files with a glob that
#           matches nothing (rg reads the same ignore files);
#   search  every file read for a string that is not there (svl -o/ against rg -l).
# Each row one thread (svl, rg -j1) and all cores (svl -j, rg's default). Before timing,
# the lists of files svl -g and rg walk are compared.
#   COPIES  copies of /usr/include (default 6)
#   RUNS    timed runs per command (default 10)
# Usage: bench/ignore.sh
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${SVL_BUILD:-$top/build/release}")
copies=${COPIES:-6}
runs=${RUNS:-10}
export LC_ALL=C

. "$top/scripts/setup.sh"
svl_need_packages ripgrep hyperfine jq
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
ninja -C "$build" svl >/dev/null
svl=$build/driver/svl

work=$(mktemp -d "${TMPDIR:-/tmp}/svl-ignore-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
repo=$work/repo
mkdir -p "$repo/.git/info" "$repo/src"
for ((k = 1; k <= copies; k++)); do
  cp -al /usr/include "$repo/src/copy$k" 2>/dev/null || cp -r /usr/include "$repo/src/copy$k"
done
# Build output and caches the rules leave out: a few hundred files.
mkdir -p "$repo/build/obj" "$repo/src/copy1/__pycache__" "$repo/node_modules/pkg"
for ((i = 0; i < 200; i++)); do
  echo "size_t $i" >"$repo/build/obj/f$i.o"
  echo "x" >"$repo/src/copy1/__pycache__/m$i.pyc"
done
for ((i = 0; i < 50; i++)); do echo "x" >"$repo/node_modules/pkg/i$i.js"; done
echo "x" >"$repo/src/copy2/debug.log"
echo "x" >"$repo/src/copy2/important.log"
cat >"$repo/.gitignore" <<'EOF'
# Build output
/build/
*.o
*.a
*.so
*.so.*
*.obj
*.lib
*.exe
*.out
*.d
*.gcda
*.gcno
# Tools and caches
__pycache__/
*.py[cod]
.cache/
.mypy_cache/
node_modules/
dist/
.idea/
.vscode/
*.swp
*~
.DS_Store
# Logs, but not the one we keep
*.log
!important.log
# Generated sources
**/generated/**
/src/**/tmp-*
CMakeFiles/
CMakeCache.txt
compile_commands.json
EOF
printf '*.orig\n*.rej\n/local-*\n' >"$repo/src/.gitignore"
printf '!*.a\n/x86_64-linux-gnu/bits/*.tmp\n[Bb]ackup*/\n' >"$repo/src/copy1/.gitignore"
printf 'doc/**/*.html\nscratch/\n' >"$repo/src/copy2/.gitignore"
printf '*.bak\n' >"$repo/src/copy3/.ignore"
printf '*.generated.h\n' >"$repo/.git/info/exclude"
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$XDG_CONFIG_HOME/git"
printf '*.tags\nGTAGS\n' >"$XDG_CONFIG_HOME/git/ignore"

cd "$repo"
all=$(find . -type f -not -path './.git/*' | wc -l)
# The same files, or it is no comparison.
"$svl" -o/~ -g -r -c- -x- '*' - zq_not_there 2>/dev/null | sort >"$work/svl.list" || true
rg --files -j1 | sort >"$work/rg.list"
if ! diff -q "$work/svl.list" "$work/rg.list" >/dev/null; then
  echo "ignore.sh: svl -g and rg walk different files:" >&2
  diff "$work/svl.list" "$work/rg.list" | head -20 >&2
  exit 1
fi
echo "files: $all in the tree, $(wc -l <"$work/svl.list") walked with -g"

# One hyperfine run; prints the median wall time and the mean processor time (user and
# system, of every process of the command) of each command, and the ratios of the first
# command to the others (processor time tells more on a busy machine).
time_row() {
  local title=$1
  shift
  hyperfine -N -i -w 2 -r "$runs" --export-json "$work/h.json" "$@" >/dev/null 2>&1
  echo "$title"
  jq -r '.results[] | "\(.median * 1000) \((.user + .system) * 1000) \(.command)"' "$work/h.json" |
    awk '{ w[NR] = $1; c[NR] = $2; $1 = ""; $2 = "";
           printf "  %8.1f ms wall %8.1f ms cpu %s\n", w[NR], c[NR], $0 }
         END { if (NR >= 3)
                 printf "  -g / no -g: %.2fx wall %.2fx cpu    -g / rg: %.2fx wall %.2fx cpu\n",
                        w[1] / w[2], c[1] / c[2], w[1] / w[3], c[1] / c[3] }'
}

no_name='*.no-such-name'
time_row "walk, one thread" \
  "$svl -o/ -g -r -c- -x- '$no_name' - x" "$svl -o/ -r -c- -x- '$no_name' - x" \
  "rg --files -j1 -g '$no_name'"
time_row "walk, all cores" \
  "$svl -j -o/ -g -r -c- -x- '$no_name' - x" "$svl -j -o/ -r -c- -x- '$no_name' - x" \
  "rg --files -g '$no_name'"
time_row "search, one thread" \
  "$svl -o/ -g -r -c- -x- * - zq_not_there" "$svl -o/ -r -c- -x- * - zq_not_there" \
  "rg -j1 -l -F zq_not_there"
time_row "search, all cores" \
  "$svl -j -o/ -g -r -c- -x- * - zq_not_there" "$svl -j -o/ -r -c- -x- * - zq_not_there" \
  "rg -l -F zq_not_there"
