#!/usr/bin/env bash
# The check of what a test run left (testing/home_listing.sh, run by .ci/run around the whole
# run) fails on each kind of leftover the suite once left, and on nothing that a run may fill.
# A made-up home stands in for the user's: this test has its own TMPDIR (the launcher).
# usage: test_HomeListing.sh <home_listing.sh>
set -euo pipefail

own=$TMPDIR
# The check leaves out the source tree it lies in, wherever this test's folder is: it runs from
# a made-up source tree beside the made-up home.
mkdir -p "$own/source/testing"
cp "$1" "$own/source/testing/"
check=$own/source/testing/$(basename "$1")

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

fake=$own/fake
mkdir -p "$fake/home" "$fake/state" "$fake/tmp" "$fake/run"
export HOME=$fake/home XDG_STATE_HOME=$fake/state TMPDIR=$fake/tmp XDG_RUNTIME_DIR=$fake/run
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
# A fresh machine's compiler cache: not there yet, made by the run's first compile.
export CCACHE_DIR=$HOME/.cache/ccache
# What the home held before the run: a folder of old logs, a settings folder.
mkdir -p "$XDG_STATE_HOME/Veltrix/pellion_core_tests" "$HOME/.config/veltrix"
touch "$XDG_STATE_HOME/Veltrix/pellion_core_tests/Debug log 2026-01-01.csl"
pristine=$own/pristine
cp -a "$fake" "$pristine"
before=$own/before
"$check" >"$before"
restore() {
    rm -rf "$fake"
    cp -a "$pristine" "$fake"
}

expect_clean() {  # <what happened>
    local out
    out=$("$check" --compare "$before" 2>&1) || fail "$1, yet the check failed: $out"
}
expect_clean "nothing happened"

# Allowed: the compiler cache with the folders made for it.
if command -v ccache >/dev/null; then
    mkdir -p "$CCACHE_DIR/a/b/c"
    touch "$CCACHE_DIR/a/b/c/object"
    expect_clean "only the compiler cache was filled"
    restore
fi

# Each leftover alone fails the check, and is named.
leftovers=(
    "$XDG_STATE_HOME/Veltrix/pellion_core_tests/Debug log 2026-01-01 (2).csl"  # a new log in an old folder
    "$XDG_STATE_HOME/Veltrix/pellion_ui_tests/Debug log 2026-01-01.csl"        # a new log folder
    "$TMPDIR/runtime-$(id -un)/"                                               # Qt without a runtime folder
    "$TMPDIR/mldbm-elf-XF_GCNY2"                                               # lintian's temporary file
    "$HOME/.config/veltrix/registry.ini"                                       # settings of a test
    "$HOME/.local/share/Veltrix/Pellion/Pellion backup data 2026-01-01.~pd"    # XDG_DATA_HOME's default
    "$HOME/.cache/fontconfig/cache-8"                                          # XDG_CACHE_HOME's default
    "$HOME/.gdb_history"                                                       # the top of the home
    "$XDG_RUNTIME_DIR/pellion.sock"                                            # the runtime folder
)
for path in "${leftovers[@]}"; do
    mkdir -p "$(dirname "$path")"
    case $path in */) mkdir -p "$path" ;; *) touch "$path" ;; esac
    path=${path%/}
    if out=$("$check" --compare "$before" 2>&1); then
        fail "the check passed with $path left"
    else
        grep -qxF -- "$path" <<<"$out" || fail "the check failed without naming $path: $out"
    fi
    restore
done

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "home listing test passed"
