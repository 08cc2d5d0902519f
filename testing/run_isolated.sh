#!/bin/sh
# Every test of the suite runs through this (cmake/PellionTargets.cmake sets it up):
#   run_isolated.sh <program> [arguments...]
# runs the program with HOME, the XDG folders and TMPDIR in a fresh folder of its own, and
# removes that folder when the program ends, however it ends but by SIGKILL (CTest's time-out).
# So a test, and whatever it starts (the programs, lintian, xvfb-run, dbus-daemon), never writes
# into the user's home, XDG folders or temporary folder. The folder lies in the temporary folder,
# not in the build tree, so that its paths stay as short as a user's: with a home of more than
# some 80 characters, fontconfig leaks a little of its configuration as it reads it, which the
# sanitizer tree reports (a test's fixture home lies in TMPDIR). The program's exit code is
# this script's.
set -eu

root=$(mktemp -d "${TMPDIR:-/tmp}/pellion-run-XXXXXX")
case $root in /*) ;; *) root=$PWD/$root ;; esac  # the XDG rules ignore a relative folder
trap 'rm -rf "$root"' EXIT
# A signal ends the script only once the program has ended; the folder goes all the same.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -m 700 "$root/home" "$root/run" "$root/tmp"
export HOME="$root/home" XDG_CONFIG_HOME="$root/home/.config" XDG_DATA_HOME="$root/home/.local/share" \
    XDG_STATE_HOME="$root/home/.local/state" XDG_CACHE_HOME="$root/home/.cache" XDG_RUNTIME_DIR="$root/run" \
    TMPDIR="$root/tmp"
status=0
"$@" || status=$?
exit $status
