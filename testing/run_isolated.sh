#!/bin/sh
# Every test of the suite runs through this (cmake/PellionTargets.cmake sets it up):
#   run_isolated.sh <folder for the homes> <program> [arguments...]
# runs the program with HOME, the XDG folders and TMPDIR in a fresh folder of its own below the
# given one (in the build tree), and removes that folder when the program ends. So a test, and
# whatever it starts (the programs, lintian, xvfb-run, dbus-daemon), never writes into the
# user's home, XDG folders or temporary folder. A test that CTest kills at its time-out leaves
# its folder in the build tree, nowhere else. The program's exit code is this script's.
set -eu

homes=$1
shift
case $homes in /*) ;; *) homes=$PWD/$homes ;; esac  # the XDG rules ignore a relative folder
[ -d "$homes" ] || mkdir -p "$homes"
root=$(mktemp -d "$homes/XXXXXX")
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
