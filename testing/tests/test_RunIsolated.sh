#!/usr/bin/env bash
# The launcher every test runs through (testing/run_isolated.sh): the program gets a fresh home,
# XDG folders and TMPDIR in a folder of its own in the caller's TMPDIR, which is gone when it
# ends however it ends, and its arguments, input and exit code pass unchanged. And every test
# of the build tree is started through it, so none runs in the user's own folders.
# usage: test_RunIsolated.sh <launcher> <build dir> <ctest>
set -euo pipefail

launcher=$1 build=$2 ctest=$3

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# This test runs through the launcher too: its TMPDIR is its own, and the launcher's runs below
# make their folders in it.
export TMPDIR=$TMPDIR/caller
mkdir "$TMPDIR"
variables=(HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TMPDIR)
left_in_tmp() { [ -z "$(ls -A "$TMPDIR")" ] || fail "$1 left $(ls -A "$TMPDIR") in the caller's TMPDIR"; }

# ---- What the program sees: every variable in one fresh folder in the caller's TMPDIR, the
# runtime folder private, each folder writable.
probe='for v in '"${variables[*]}"'; do eval "echo \$v=\${$v}"; done
stat -c "mode=%a owner=%u" "$XDG_RUNTIME_DIR"
for d in "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"; do
    mkdir -p "$d" && touch "$d/written" || echo "unwritable=$d"
done'
first=$("$launcher" sh -c "$probe")
second=$("$launcher" sh -c "$probe")
left_in_tmp "a run"
value() { sed -n "s/^$2=//p" <<<"$1"; }
root_of() { local home; home=$(value "$1" HOME); dirname "$home"; }
root=$(root_of "$first")
# Right in the caller's TMPDIR: a short path, as a user's home has.
[ "$(dirname "$root")" = "$TMPDIR" ] || fail "the home $(value "$first" HOME) is not in a folder of its own in $TMPDIR"
[ "$(root_of "$second")" != "$root" ] || fail "two runs got the same folder $root"
for v in "${variables[@]}"; do
    got=$(value "$first" "$v")
    case $got in "$root"/?*) ;; *) fail "$v is '$got', not below the run's folder $root" ;; esac
    [ "$got" != "${!v}" ] || fail "$v is the caller's own"
done
grep -q "^mode=700 owner=$(id -u)$" <<<"$first" || fail "the runtime folder: $(grep '^mode=' <<<"$first")"
grep '^unwritable=' <<<"$first" >&2 && fail "folders the program cannot write"

# ---- Arguments, standard input and the exit code pass unchanged.
got=$("$launcher" printf '<%s>' 'a b' '' '$HOME' '*')
[ "$got" = '<a b><><$HOME><*>' ] || fail "arguments arrived as $got"
got=$(printf 'line one\nline two\n' | "$launcher" cat)
[ "$got" = $'line one\nline two' ] || fail "standard input arrived as '$got'"
for code in 0 1 3 77; do
    "$launcher" sh -c "exit $code" && status=0 || status=$?
    [ $status -eq "$code" ] || fail "exit code $code came back as $status"
done
"$launcher" /nonexistent/program 2>/dev/null && status=0 || status=$?
[ $status -eq 127 ] || fail "a missing program gave $status"
left_in_tmp "a run with an exit code"

# ---- A signal to the launcher (Ctrl+C reaches the whole process group) ends it once the
# program has ended, and the folder goes with it.
# The program leaves its mark outside the run's folder a moment after the signal: a launcher
# that ended at the signal returns before the mark is there.
marker=$(dirname "$TMPDIR")/after-the-signal
"$launcher" env MARKER="$marker" sh -c 'kill -TERM $PPID; sleep 0.2; touch "$MARKER"' && status=0 || status=$?
[ $status -eq 143 ] || fail "the launcher ended by SIGTERM exited with $status"
[ -e "$marker" ] || fail "the launcher ended by SIGTERM before its program"
left_in_tmp "a run ended by a signal"

# ---- Every test of the build tree runs through the launcher: the first word of its command,
# compared whole (a tree in "My Projects (x)" has spaces and parentheses in the launcher's path).
"$ctest" --test-dir "$build" --show-only=json-v1 >"$TMPDIR/tests.json"
listing=$("$(dirname "$0")/test_launchers.pl" "$TMPDIR/tests.json" "$launcher" 2>&1)
rm -f "$TMPDIR/tests.json"
tests=$(sed -n 's/^tests //p' <<<"$listing")
[ "${tests:-0}" -gt 0 ] || fail "ctest lists no test in $build: $listing"
outside=$(grep -ac '^outside ' <<<"$listing" || true)
if [ "$outside" -ne 0 ]; then
    fail "$outside of $tests tests do not run through $launcher:"
    grep -a '^outside ' <<<"$listing" | head -n 20 >&2 || true
fi
echo "$tests tests, $((tests - outside)) of them through the launcher"

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "launcher test passed"
