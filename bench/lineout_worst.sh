#!/bin/bash
# Line output (-o) with the expressions that once took time quadratic in a line's length
# (a repeat or a repeated group before the last item, many candidates on one long line), next
# to grep -E in one hyperfine run per row: at the sizes they were first measured at, then on
# 10 MB lines. Each row runs in the C locale and in C.UTF-8 (there the text holds a few
# non-ASCII characters, so the character matcher takes the lines it can). Case is ignored by
# default in svl, so its rows go with grep -i; -c- rows with plain grep -E. The output of each
# svl row is compared with grep's (both print the matching lines).
# Usage: bench/lineout_worst.sh [path/to/svl [path/to/an/earlier/svl]]   (needs hyperfine)
# An earlier svl joins each row's run; one that is still quadratic takes hours on 10 MB.
set -euo pipefail
cd "$(dirname "$0")/.."
svl=$(realpath "${1:-build/release/driver/svl}")
before=${2:+$(realpath "$2")}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=${SVL_BENCH_RUNS:-5}

# Texts: name, kind, bytes, non-ASCII (0/1). One line each, no line feed inside; random lines
# take the alphabet below with c sprinkled, fixed seed.
python3 - "$work" <<'EOF'
import random, sys
work = sys.argv[1]
def random_line(n, wide, tail):
    r = random.Random(30)
    alphabet = "abdefghijklmnopqrstuvwxyz ABCDEFG0123456789"
    out, size = [], 0
    while size < n:
        x = r.random()
        ch = r.choice("cC") if x < 0.001 else (r.choice("éжü€") if wide and x < 0.011 else r.choice(alphabet))
        out.append(ch)
        size += len(ch.encode())
    return "".join(out) + tail
texts = []
for wide in (0, 1):
    lead = "é" if wide else ""
    for n in (400000, 10000000):
        texts.append((f"a{n}c.{wide}", lead + "a" * n + "c"))
    texts.append((f"a40000c.{wide}", lead + "a" * 40000 + "c"))
    for n in (1000000, 10000000):
        texts.append((f"a{n}.{wide}", lead + "a" * n))
        texts.append((f"random{n}c.{wide}", random_line(n, wide, "c")))
    texts.append((f"random100000c.{wide}", random_line(100000, wide, "c")))
    texts.append((f"random10000000foo.{wide}", random_line(10000000, wide, "foo")))
for name, text in texts:
    with open(f"{work}/{name}", "w", encoding="utf-8") as f:
        f.write(text + "\n")
EOF

# One row: locale, svl options, grep options, expression, text name; a sixth argument "slow"
# times grep once, outside the run and cut off after a minute (it takes minutes and gigabytes
# on the nested counted repeat). Times are listed in command order: [earlier svl,] svl, grep.
row() {
  local locale=$1 sopts=$2 gopts=$3 rx=$4 text=$5 slow=${6:-}
  local wide=0
  [[ $locale == C.UTF-8 ]] && wide=1
  local file="$work/$text.$wide"
  echo
  echo "== LC_ALL=$locale svl $sopts -x '$rx'  vs  grep -E $gopts  on $text ($(stat -c %s "$file") bytes); $(uptime | sed 's/.*load/load/')"
  local cmds=("$svl $sopts -x $file - '$rx'")
  [[ -z $slow ]] && cmds+=("grep -E $gopts -- '$rx' $file")
  [[ -n $before ]] && cmds=("$before $sopts -x $file - '$rx'" "${cmds[@]}")
  LC_ALL=$locale hyperfine -N --warmup 3 --runs "$runs" --output=pipe --style basic "${cmds[@]}" \
    2>&1 | grep -E 'Time|±|faster|^ +[0-9.]+ ± ' | sed 's/^/   /'
  if [[ -n $slow ]]; then
    local start end
    start=$(date +%s%N)
    LC_ALL=$locale timeout 60 grep -E $gopts -- "$rx" "$file" >/dev/null || true
    end=$(date +%s%N)
    echo "   grep -E once: $(((end - start) / 1000000)) ms (cut off at 60000)"
    return
  fi
  local same=differs
  cmp -s <(LC_ALL=$locale "$svl" $sopts -x "$file" - "$rx") \
    <(LC_ALL=$locale grep -E $gopts -- "$rx" "$file") && same=same
  echo "   output of svl and grep: $same"
}

for locale in C C.UTF-8; do
  # The sizes the rows were first measured at.
  row $locale -o -i 'a*c' a400000c
  row $locale -o/ '-il' 'a*c' a400000c
  row $locale -o -i '.*c' random1000000c
  row $locale '-o -c-' '' '.*c' random1000000c
  row $locale -o -i '.*c' random100000c
  row $locale -o -i '\w+c' random1000000c
  row $locale -o -i '(a)*c' a40000c
  row $locale -o -i '(a|b)*c' a40000c
  row $locale -o -i '(a{1000}){1000}' a1000000 slow
  # 10 MB lines.
  row $locale -o -i 'a*c' a10000000c
  row $locale -o -i '.*c' random10000000c
  row $locale '-o -c-' '' '.*c' random10000000c
  row $locale -o -i '\w+c' random10000000c
  row $locale -o -i '.*foo' random10000000foo
  row $locale -o -i '(a)*c' a10000000c
  row $locale -o -i '(a|b)*c' a10000000c
  # Not (a{1000}){1000} on 10 MB of a's: every start is a match of a million bytes, nine
  # million overlapping matches in all (svl finds each), and grep -E took over two minutes and
  # 14 GB of memory on 1.4 MB of them.
done
