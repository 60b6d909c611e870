#!/usr/bin/env bash
# The README's set-up commands on a fresh clone, and the install: scripts/svl builds quietly
# and runs the binary, shows the compiler's error when the build breaks; scripts/test after
# scripts/svl really builds and runs tests (no reuse of a cache with tests off); cmake
# --install puts bin/svl and a manual page that renders without a warning.
#   scripts_test.sh SOURCE_DIR BUILD_DIR
set -u
src=$1
build=$2
fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
work=$(mktemp -d "${TMPDIR:-/tmp}/svl-scripts.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Install from the build tree this test belongs to.
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1
check "cmake --install succeeds" test $? -eq 0
check "bin/svl is installed" test -x "$prefix/bin/svl"
check "the installed svl runs" sh -c "'$prefix/bin/svl' --version | grep -q '^Scanvale '"
page="$prefix/share/man/man1/svl.1"
check "the manual page is installed" test -s "$page"
for section in NAME SYNOPSIS OPTIONS '"EXIT STATUS"' ENVIRONMENT EXAMPLES; do
  check "the manual page has $section" grep -q "^\.SH $section\$" "$page"
done
if command -v groff >/dev/null 2>&1; then
  groff -man -ww -z "$page" >"$work/groff.log" 2>&1
  check "groff -man -ww reports nothing" test ! -s "$work/groff.log"
  cat "$work/groff.log"
else
  echo "skipped: groff is not installed, the page is not rendered"
fi

# The set-up scripts on a clone of the committed tree.
if [ -n "${SVL_INNER_SCRIPTS_TEST:-}" ]; then
  echo "skipped: already inside a scripts test"
  exit $fail
fi
if ! git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
  echo "skipped: the source is not a git checkout, no clone is made"
  exit $fail
fi
clone="$work/clone"
git clone -q "$src" "$clone"
check "a clone is made" test -d "$clone/scripts"
"$clone/scripts/svl" --version >"$work/version.out" 2>"$work/version.err"
check "scripts/svl --version exits 0" test $? -eq 0
check "scripts/svl prints the version line" grep -q '^Scanvale ' "$work/version.out"
check "scripts/svl is quiet on success" test ! -s "$work/version.err"
check "scripts/svl builds the manual page" test -s "$clone/build/svl/svl.1"

# scripts/test after scripts/svl: the Release half builds the tests and runs them.
SVL_INNER_SCRIPTS_TEST=1 SVL_TEST_KINDS=release SVL_CTEST_ARGS="-R ^CommonTest" \
  "$clone/scripts/test" >"$work/test.out" 2>&1
check "scripts/test exits 0" test $? -eq 0
check "scripts/test ran tests" grep -q '100% tests passed, 0 tests failed out of [1-9]' "$work/test.out"
check "no 'No tests were found'" sh -c "! grep -q 'No tests were found' '$work/test.out'"
# A filter that selects nothing must fail the run.
SVL_INNER_SCRIPTS_TEST=1 SVL_TEST_KINDS=release SVL_CTEST_ARGS="-R ^NoSuchTest\$" \
  "$clone/scripts/test" >"$work/none.out" 2>&1
check "scripts/test fails when no test runs" test $? -ne 0

# A broken build shows its error and exits non-zero.
echo 'this is not C++' >>"$clone/base/common.cpp"
"$clone/scripts/svl" --version >"$work/broken.out" 2>"$work/broken.err"
check "a broken build exits non-zero" test $? -ne 0
check "a broken build shows the compiler's error" grep -q 'error' "$work/broken.err"
check "a broken build runs no binary" test ! -s "$work/broken.out"

if [ $fail -ne 0 ]; then
  echo "--- test.out"; tail -20 "$work/test.out"
  echo "--- broken.err"; tail -20 "$work/broken.err"
fi
exit $fail
