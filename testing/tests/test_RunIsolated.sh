#!/usr/bin/env bash
# The launcher every test runs through (testing/run_isolated.sh): the program gets a fresh home,
# XDG folders and TMPDIR below the given folder, which are gone when it ends however it ends,
# and its arguments, input and exit code pass unchanged. And every test of the build tree is
# started through it, so none runs in the user's own folders.
# usage: test_RunIsolated.sh <launcher> <the tree's homes folder> <build dir> <ctest>
set -euo pipefail

launcher=$1 tree_homes=$2 build=$3 ctest=$4

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# This test runs through the launcher too: its TMPDIR is its own.
homes=$TMPDIR/homes
variables=(HOME XDG_CONFIG_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TMPDIR)
left_in_homes() { [ -z "$(ls -A "$homes" 2>/dev/null)" ] || fail "$1 left $(ls -A "$homes") in the homes folder"; }

# ---- What the program sees: every variable in one fresh folder below the homes folder, the
# runtime folder private, each folder writable.
probe='for v in '"${variables[*]}"'; do eval "echo \$v=\${$v}"; done
stat -c "mode=%a owner=%u" "$XDG_RUNTIME_DIR"
for d in "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"; do
    mkdir -p "$d" && touch "$d/written" || echo "unwritable=$d"
done'
first=$("$launcher" "$homes" sh -c "$probe")
second=$("$launcher" "$homes" sh -c "$probe")
left_in_homes "a run"
value() { sed -n "s/^$2=//p" <<<"$1"; }
root_of() { local home; home=$(value "$1" HOME); dirname "$home"; }
root=$(root_of "$first")
case $root in "$homes"/?*) ;; *) fail "the home $(value "$first" HOME) is not in a folder of its own below $homes" ;; esac
[ "$(root_of "$second")" != "$root" ] || fail "two runs got the same folder $root"
for v in "${variables[@]}"; do
    got=$(value "$first" "$v")
    case $got in "$root"/?*) ;; *) fail "$v is '$got', not below the run's folder $root" ;; esac
    [ "$got" != "${!v}" ] || fail "$v is the caller's own"
done
grep -q "^mode=700 owner=$(id -u)$" <<<"$first" || fail "the runtime folder: $(grep '^mode=' <<<"$first")"
grep '^unwritable=' <<<"$first" >&2 && fail "folders the program cannot write"

# ---- Arguments, standard input and the exit code pass unchanged.
got=$("$launcher" "$homes" printf '<%s>' 'a b' '' '$HOME' '*')
[ "$got" = '<a b><><$HOME><*>' ] || fail "arguments arrived as $got"
got=$(printf 'line one\nline two\n' | "$launcher" "$homes" cat)
[ "$got" = $'line one\nline two' ] || fail "standard input arrived as '$got'"
for code in 0 1 3 77; do
    "$launcher" "$homes" sh -c "exit $code" && status=0 || status=$?
    [ $status -eq "$code" ] || fail "exit code $code came back as $status"
done
"$launcher" "$homes" /nonexistent/program 2>/dev/null && status=0 || status=$?
[ $status -eq 127 ] || fail "a missing program gave $status"
left_in_homes "a run with an exit code"

# ---- A signal to the launcher (Ctrl+C reaches the whole process group) ends it once the
# program has ended, and the folder goes with it.
"$launcher" "$homes" sh -c 'kill -TERM $PPID; touch "$HOME/after-the-signal"' && status=0 || status=$?
[ $status -eq 143 ] || fail "the launcher ended by SIGTERM exited with $status"
left_in_homes "a run ended by a signal"

# ---- Every test of the build tree runs through the launcher, with the tree's homes folder.
listing=$("$ctest" --test-dir "$build" -N -V)
tests=$(grep -cE '^ *Test +#[0-9]+: ' <<<"$listing" || true)
[ "$tests" -gt 0 ] || fail "ctest lists no test in $build"
commands=$(grep -E '^[0-9]+: Test command: ' <<<"$listing" || true)
prefix=": Test command: $launcher \"$tree_homes\" "
isolated=$(grep -cF -- "$prefix" <<<"$commands" || true)
if [ "$isolated" -ne "$tests" ]; then
    fail "$((tests - isolated)) of $tests tests do not run through $launcher:"
    grep -vF -- "$prefix" <<<"$commands" | head -n 20 >&2 || true
fi
echo "$tests tests, $isolated of them through the launcher"

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "launcher test passed"
