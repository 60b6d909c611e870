#!/bin/bash
# File buffer benchmarks: walking every window of the >= 1 GiB corpus against cat, about one
# million small replacements over 100 MiB against cp, the peak resident memory of complete
# scans of 100 MiB, 1 GiB and 5 GiB files (the last needs 64-bit offsets), and the peak private
# memory (RssAnon) of svl -o with an expression of unbounded length on each, which makes the
# whole file one window (mapped, not read into memory). The files are cut from the corpus into
# its cache directory; nothing is committed.
#   SVL_BENCH_BUILD  build directory (default build/bench-buffer)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${SVL_BENCH_BUILD:-$top/build/bench-buffer}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSVL_BENCH=ON >/dev/null
ninja -C "$build" -j4 buffer_bench svl >/dev/null
. "$top/bench/anon.sh"
corpus=$("$top/bench/corpus.sh")
dir=$(dirname "$corpus")
cut_file() {  # name bytes
  local f=$dir/$1
  if [[ $(stat -c %s "$f" 2>/dev/null || echo 0) != "$2" ]]; then
    for _ in 1 2 3 4; do cat "$corpus"; done 2>/dev/null | head -c "$2" >"$f" || true
  fi
  echo "$f"
}
small=$(cut_file buf-100m.txt 104857600)
files=("$small" "$(cut_file buf-1g.txt 1073741824)" "$(cut_file buf-5g.txt 5368709120)")
cat "$corpus" >/dev/null  # from the page cache from here on
cd "$top"
SVL_BUFFER_FILE=$corpus SVL_BUFFER_SMALL=$small "$build/bench/buffer_bench"
for f in "${files[@]}"; do "$build/bench/buffer_bench" --rss "$f"; done
for f in "${files[@]}"; do
  echo "svl -o -c- $(basename "$f") - '[a-z]+ing\b': peak RssAnon" \
    "$(peak_anon "$build/driver/svl" -o -c- "$f" - '[a-z]+ing\b') MiB"
done
