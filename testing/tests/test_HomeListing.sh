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
mkdir -p "$fake/home" "$fake/state" "$fake/tmp" "$fake/run" "$fake/shared/tmp" "$fake/shared/shm" "$fake/shared/var-tmp"
export HOME=$fake/home XDG_STATE_HOME=$fake/state TMPDIR=$fake/tmp XDG_RUNTIME_DIR=$fake/run
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
# The machine's /tmp, /dev/shm and /var/tmp: made-up ones, which no other test writes into.
export HOME_LISTING_SHARED="$fake/shared/tmp
$fake/shared/shm
$fake/shared/var-tmp"
# A fresh machine's compiler cache: not there yet, made by the run's first compile.
export CCACHE_DIR=$HOME/.cache/ccache
# What the home held before the run: a folder of old logs, settings, documents, folders of the
# temporary and runtime folders.
mkdir -p "$XDG_STATE_HOME/Veltrix/pellion_core_tests" "$HOME/.config/veltrix" "$HOME/Documents" \
    "$TMPDIR/old" "$XDG_RUNTIME_DIR/old" "$fake/shared/tmp/old"
echo "a line" >"$XDG_STATE_HOME/Veltrix/pellion_core_tests/Debug log 2026-01-01.csl"
echo "[Settings]" >"$HOME/.config/veltrix/registry.ini"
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
    restore
}
expect_clean "nothing happened"

# Allowed: the compiler cache with the folders made for it.
if command -v ccache >/dev/null; then
    mkdir -p "$CCACHE_DIR/a/b/c"
    touch "$CCACHE_DIR/a/b/c/object"
    expect_clean "only the compiler cache was filled"
fi
# What other programs of the machine make meanwhile: an X server's socket and lock, systemd's
# private folder, another user's file, and a file a running program still holds open.
mkdir -p "$fake/shared/tmp/.X11-unix" "$fake/shared/var-tmp/systemd-private-1234-x/tmp"
touch "$fake/shared/tmp/.X11-unix/X99" "$fake/shared/tmp/.X99-lock" "$fake/shared/var-tmp/systemd-private-1234-x/tmp/f"
expect_clean "the machine's services made their sockets and folders"
touch "$fake/shared/tmp/another user's"
HOME_LISTING_UID=$(($(id -u) + 1)) "$check" --compare <(HOME_LISTING_UID=$(($(id -u) + 1)) "$check") >/dev/null 2>&1 ||
    fail "the check took entries of another user for the run's"
HOME_LISTING_UID=$(($(id -u) + 1)) "$check" --compare "$before" >/dev/null 2>&1 ||
    fail "the check failed on another user's file in /tmp"
restore
sleep 600 8>"$fake/shared/tmp/cc1234.s" 9>>"$HOME/.config/veltrix/registry.ini" &
holder=$!
echo "[More]" >>"$HOME/.config/veltrix/registry.ini"
out=$("$check" --compare "$before" 2>&1) || fail "files another program holds open failed the check: $out"
grep -qF "in use" <<<"$out" || fail "the check did not name what a running program holds: $out"
kill "$holder"
wait "$holder" 2>/dev/null || true
restore

# Each leftover alone fails the check, and is named: "+path" made, ">path" appended to,
# "~path" rewritten as it was (a new file renamed over it), "-path" removed.
leftovers=(
    "+$XDG_STATE_HOME/Veltrix/pellion_core_tests/Debug log 2026-01-01 (2).csl"  # a new log in an old folder
    "+$XDG_STATE_HOME/Veltrix/pellion_ui_tests/Debug log 2026-01-01.csl"        # a new log folder
    ">$XDG_STATE_HOME/Veltrix/pellion_core_tests/Debug log 2026-01-01.csl"      # lines added to an old log
    "~$HOME/.config/veltrix/registry.ini"                                       # settings rewritten
    "-$HOME/.config/veltrix/registry.ini"                                       # settings removed
    "+$XDG_STATE_HOME/a/b/c/d/e/deep.log"                                       # 5 levels below the state folder
    "+$HOME/Documents/Pellion data.~pd"                                         # an old folder of the home
    "+$TMPDIR/runtime-$(id -un)/"                                               # Qt without a runtime folder
    "+$TMPDIR/mldbm-elf-XF_GCNY2"                                               # lintian's temporary file
    "+$TMPDIR/old/file"                                                         # an old folder of TMPDIR
    "+$HOME/.config/veltrix/registry.ini.tmp"                                   # settings of a test
    "+$HOME/.local/share/Veltrix/Pellion/Pellion backup data 2026-01-01.~pd"    # XDG_DATA_HOME's default
    "+$HOME/.cache/fontconfig/cache-8"                                          # XDG_CACHE_HOME's default
    "+$HOME/.gdb_history"                                                       # the top of the home
    "+$XDG_RUNTIME_DIR/pellion.sock"                                            # the runtime folder
    "+$XDG_RUNTIME_DIR/old/pellion.sock"                                        # an old folder of it
    "+$fake/shared/tmp/pellion-run-Xa1b2c/"                                     # /tmp, TMPDIR elsewhere
    "+$fake/shared/tmp/old/qtsingleapp-1234"                                    # an old folder of /tmp
    "+$fake/shared/shm/sem.pellion"                                             # /dev/shm
    "+$fake/shared/var-tmp/pellion.core"                                        # /var/tmp
)
for leftover in "${leftovers[@]}"; do
    how=${leftover:0:1} path=${leftover:1}
    mkdir -p "$(dirname "$path")"
    case $how$path in
    +*/) mkdir -p "$path" ;;
    +*) touch "$path" ;;
    \>*) echo "another line" >>"$path" ;;
    \~*) cp -p "$path" "$path.new" && touch "$path.new" && mv "$path.new" "$path" ;;
    -*) rm "$path" ;;
    esac
    path=${path%/}
    if out=$("$check" --compare "$before" 2>&1); then
        fail "the check passed with $path $how"
    else
        grep -qF -- "$path" <<<"$out" || fail "the check failed without naming $path: $out"
    fi
    restore
done

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "home listing test passed"
