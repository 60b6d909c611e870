#!/usr/bin/env bash
# The committed Unicode tables are what scripts/gen_unicode.py makes from the installed
# Unicode Character Database (a stale or hand-edited table fails here).
set -eu
top=$1
out=$(mktemp "${TMPDIR:-/tmp}/unitables.XXXXXX")
trap 'rm -f "$out"' EXIT
python3 "$top/scripts/gen_unicode.py" /usr/share/unicode "$out"
diff -u "$top/base/unitables.cpp" "$out"
