#!/bin/bash
# Scale runs: a 5 GiB file searched with -o and changed with -n, a tree of 200,000 files,
# one 200 MiB line with no line feed, a file with 10 million matches, and a boolean
# expression over 1 GiB. Each run's output or changed file is checked against grep or sed,
# and its time and peak RSS are printed; the budget is 80 MiB of memory (the buffer's
# 64 MiB and the rest of the program). Needs about 25 GB of free disk; everything is made
# under one temporary directory and removed at the end.
#   SVL          the binary (default build/release/driver/svl)
#   SCALE_DIR    where the files are made (default $TMPDIR or /tmp)
#   SCALE_ONLY   run only the workloads whose names contain this text
# Usage: bench/scale.sh
set -eu  # no pipefail: the generators end with yes | head

top=$(cd "$(dirname "$0")/.." && pwd)
svl=$(realpath "${SVL:-$top/build/release/driver/svl}")
[[ -x $svl ]] || { echo "scale.sh: no svl binary at $svl (set SVL)" >&2; exit 1; }
budget_kib=$((80 * 1024))
only=${SCALE_ONLY:-}
export LC_ALL=C

work=$(mktemp -d "${SCALE_DIR:-${TMPDIR:-/tmp}}/svl-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The undo journal of the replace rows goes with the work, not into the tester's own store.
export XDG_STATE_HOME=$work/state
cd "$work"

rows=()
# measure NAME COMMAND: runs COMMAND (stdin from /dev/null, stdout to out), records time and
# peak RSS; the caller then checks the result and calls verdict.
measure() {
  /usr/bin/time -f '%e %M' -o time.txt sh -c "$2" >out 2>err </dev/null || true
  read -r seconds rss_kib <time.txt
  current=("$1" "$seconds" "$rss_kib")
}
verdict() {  # ok|FAILED, detail
  local status=$1 memory=ok
  ((current[2] <= budget_kib)) || memory=OVER
  rows+=("$(printf '%-44s %9s %9.1f %-6s %-7s %s' "${current[0]}" "${current[1]}" \
    "$(echo "${current[2]} / 1024" | bc -l)" "$memory" "$status" "$2")")
  echo "${rows[-1]}" >&2
}
check() {  # condition text...: ok when the command succeeds
  if eval "$1"; then echo ok; else echo FAILED; fi
}
want() { [[ -z $only || $1 == *"$only"* ]]; }

corpus=$("$top/bench/corpus.sh")

if want 5gib; then
  # 5 GiB of real text: the corpus repeated and cut.
  : >big.txt
  while (($(stat -c %s big.txt) < (5 << 30))); do cat "$corpus" >>big.txt; done
  truncate -s $((5 << 30)) big.txt
  grep -F Wolfgang big.txt | md5sum >want.md5
  measure "5 GiB file, -o 'Wolfgang'" "'$svl' -o -c- -x- big.txt - Wolfgang"
  verdict "$(check '[[ $(md5sum <out) == $(cat want.md5) ]]')" "$(wc -l <out) lines, as grep -F"
  sed s/Wolfgang/WOLFGANG/g big.txt | md5sum >want.md5
  measure "5 GiB file, -n 'Wolfgang' = 'WOLFGANG'" \
    "'$svl' -n -b- -c- -x- big.txt - Wolfgang = WOLFGANG"
  verdict "$(check '[[ $(md5sum <big.txt) == $(cat want.md5) ]]')" "file as sed s///g"
  rm -f big.txt
fi

if want tree; then
  # 200 directories of 1,000 small files; every 97th file holds the word.
  python3 - <<'EOF'
import os
for d in range(200):
    os.makedirs(f"tree/d{d:03}", exist_ok=True)
    for f in range(1000):
        n = d * 1000 + f
        word = "needle " if n % 97 == 0 else ""
        with open(f"tree/d{d:03}/f{f:04}.txt", "w") as out:
            out.write(f"file {n}\nsome text {word}here\nlast line\n")
EOF
  expected=$(grep -rlF needle tree | wc -l)
  measure "tree of 200,000 files, -o -r" "'$svl' -o -r -c- -x- tree - needle"
  verdict "$(check '[[ $(wc -l <out) == "$expected" ]]')" "$(wc -l <out) lines, $expected files hold it"
  measure "tree of 200,000 files, -n -r" "'$svl' -n -b- -r -c- -x- tree - needle = NEEDLE"
  verdict "$(check '[[ $(grep -rlF NEEDLE tree | wc -l) == "$expected" && -z $(grep -rlF needle tree) && $(find tree -type f | wc -l) == 200000 ]]')" \
    "$expected files changed, no other file made"
  rm -rf tree
fi

if want line; then
  # One line of 200 MiB, no line feed anywhere.
  yes 'lorem ipsum needle dolor sit amet' | head -c $((200 << 20)) | tr '\n' ' ' >line.txt
  measure "one 200 MiB line, -o 'needle'" "'$svl' -o -c- -x- line.txt - needle"
  verdict "$(check 'cmp -s <(head -c $((200 << 20)) out) line.txt')" "output $(stat -c %s out) bytes"
  sed s/needle/NEEDLE/g line.txt | md5sum >want.md5
  measure "one 200 MiB line, -n 'needle' = 'NEEDLE'" "'$svl' -n -b- -c- -x- line.txt - needle = NEEDLE"
  verdict "$(check '[[ $(md5sum <line.txt) == $(cat want.md5) ]]')" "file as sed s///g"
  rm -f line.txt
fi

if want 10m; then
  # 10 million matches, on 10 million lines.
  yes 'one match of the word here' | head -n 10000000 >many.txt
  sed s/the/THE/g many.txt | md5sum >want.md5
  measure "10 million matches, -n 'the' = 'THE'" "'$svl' -n -b- -c- -x- many.txt - the = THE"
  verdict "$(check '[[ $(md5sum <many.txt) == $(cat want.md5) ]]')" "file as sed s///g"
  rm -f many.txt
fi

if want boolean; then
  head -c $((1 << 30)) "$corpus" >gib.txt
  grep -F include gib.txt | grep -F define | md5sum >want.md5
  measure "1 GiB, -o 'include @ define'" "'$svl' -o -c- -x- gib.txt - include @ define"
  verdict "$(check '[[ $(md5sum <out) == $(cat want.md5) ]]')" "$(wc -l <out) lines, as grep | grep"
  grep -F include gib.txt | grep -F define | grep -E '[0-9]' | md5sum >want.md5
  measure "1 GiB, -o 'include @ define @ [0-9]' (regex)" \
    "'$svl' -o -c- gib.txt - include @ define @ '[0-9]'"
  verdict "$(check '[[ $(md5sum <out) == $(cat want.md5) ]]')" "$(wc -l <out) lines, as grep | grep | grep"
  rm -f gib.txt
fi

echo
echo "svl $(git -C "$top" rev-parse --short HEAD 2>/dev/null || echo '?'); budget $((budget_kib / 1024)) MiB"
printf '%-44s %9s %9s %-6s %-7s %s\n' workload seconds "RSS MiB" memory result detail
for r in "${rows[@]}"; do echo "$r"; done
