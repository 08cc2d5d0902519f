#!/usr/bin/env bash
# A clone in a folder whose path holds spaces, commas, quotes, parentheses and non-ASCII letters builds
# and tests as any other: the tree configured there (its top-level entries linked, nothing
# compiled) gives build steps whose every path reaches the shell as one word, and tests whose
# commands all start with that clone's launcher. The load check of the binaries and every test
# that finds a program or library of the build (testing/TestPaths.h) take their paths from the
# same configure.
# usage: test_CloneFolder.sh <source dir> <cmake> <ctest> <C compiler> <C++ compiler>
set -euo pipefail

source=$1 cmake=$2 ctest=$3 cc=$4 cxx=$5

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# Not a double quote: CMake 3.25 writes it unescaped into CTestTestfile.cmake, and ctest then
# cannot read the tree's tests at all.
name="My Projects, (x) 'q' é"
clone=$TMPDIR/$name/pellion
mkdir -p "$clone"
# The source tree's entries, not its build trees: the clone configures a tree of its own.
for entry in "$source"/*; do
    case ${entry##*/} in build | build-*) ;; *) ln -s "$entry" "$clone/" ;; esac
done
build=$clone/build
"$cmake" -S "$clone" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLION_BENCH=OFF \
    -DPELLION_TEST_SHARDS=2 -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" >"$TMPDIR/configure.log" 2>&1 ||
    { cat "$TMPDIR/configure.log" >&2; fail "the tree does not configure in $clone"; exit 1; }

# Every command line and every flag the build hands to the shell, one a line: the shell parses
# them, and the folder's name is nowhere outside quotes or escapes. CMake's own package_source
# target (CPack's source archive, which nothing here builds) writes its config path unquoted:
# left out.
steps=$TMPDIR/steps.sh
grep -aE '^  (COMMAND|POST_BUILD|PRE_LINK|FLAGS|LINK_FLAGS|INCLUDES|DEFINES|LINK_LIBRARIES) = ' "$build/build.ninja" |
    grep -aF "$name" | grep -avF CPackSourceConfig.cmake | sed 's/^  [A-Z_]* = /true; /' >"$steps" || true
count=$(wc -l <"$steps")
[ "$count" -gt 0 ] || fail "no build step names the folder"
if ! out=$(sh -n "$steps" 2>&1); then
    # dash: "<file>: <line>: Syntax error: ..."
    line=$(sed -nE 's/^[^:]*: ([0-9]+): .*/\1/p' <<<"$out" | head -n 1 || true)
    fail "the shell cannot parse a build step ($out): $(sed -n "${line:-1}p" "$steps")"
fi
# The text outside "..." and '...', each escaped character blanked.
split=$(LC_ALL=C awk -v name="My Projects" '{
    out = ""; state = 0
    for (i = 1; i <= length($0); i++) {
        c = substr($0, i, 1)
        if (state == 0) {
            if (c == "\\") { i++; out = out "_" }
            else if (c == "\"") state = 1
            else if (c == "'"'"'") state = 2
            else out = out c
        } else if (state == 1) {
            if (c == "\\") i++
            else if (c == "\"") state = 0
        } else if (c == "'"'"'") state = 0
    }
    if (index(out, name)) print
}' "$steps")
[ -z "$split" ] || fail "the folder is split into words in: $split"

# Every test of that tree runs through that tree's launcher, its path one word.
"$ctest" --test-dir "$build" --show-only=json-v1 >"$TMPDIR/tests.json"
listing=$("$(dirname "$0")/test_launchers.pl" "$TMPDIR/tests.json" "$clone/testing/run_isolated.sh" 2>&1)
tests=$(sed -n 's/^tests //p' <<<"$listing")
[ "${tests:-0}" -gt 0 ] || fail "ctest lists no test in $build: $listing"
# A tree not yet built lists a stand-in for each program whose tests are discovered once it is.
! grep -a '^outside ' <<<"$listing" | grep -av '^outside [^ ]*_NOT_BUILT: (no command)$' >&2 ||
    fail "tests that do not start with the launcher in $clone"

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "$count build steps and $tests tests in \"$name\""
