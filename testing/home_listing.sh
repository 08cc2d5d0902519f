#!/usr/bin/env bash
# What a test run must leave as it found it (.ci/run lists it before and after the run):
#   home_listing.sh                   the listing, one path a line, sorted
#   home_listing.sh --compare FILE    the paths that are new against FILE's listing; exit 1 when
#                                     there are any
# The listing holds the user's home (its top level), the XDG folders (four levels deep, so a
# new log in an old folder shows), the runtime folder and TMPDIR (their top level). A run may
# fill the compiler cache and the source tree with its build trees (wherever they lie), and may
# make the folders above them; the X servers' socket folder /tmp/.X11-unix may appear too (an
# Xvfb of the tests makes it where the system did not at boot, as systemd does).
set -euo pipefail

source_root=$(cd "$(dirname "$0")/.." && pwd -P)

allowed=("$source_root" /tmp/.X11-unix)
if command -v ccache >/dev/null; then
    allowed+=("$(ccache -k cache_dir)")
fi

xdg() {  # <variable> <default below the home>: the folder, as the XDG rules find it
    local value=${!1:-}
    case $value in /*) echo "$value" ;; *) echo "$HOME/$2" ;; esac
}

list_folder() {  # <folder> <depth>
    [ -d "$1" ] || return 0
    local prune=()
    for path in "${allowed[@]}"; do prune+=(-path "$path" -prune -o); done
    # A file that goes while find looks is no finding.
    find "$1" -mindepth 1 -maxdepth "$2" "${prune[@]}" -printf '%p\n' 2>/dev/null || true
}

listing() {
    {
        list_folder "${HOME:?}" 1
        list_folder "$(xdg XDG_CONFIG_HOME .config)" 4
        list_folder "$(xdg XDG_DATA_HOME .local/share)" 4
        list_folder "$(xdg XDG_STATE_HOME .local/state)" 4
        list_folder "$(xdg XDG_CACHE_HOME .cache)" 4
        [ -z "${XDG_RUNTIME_DIR:-}" ] || list_folder "$XDG_RUNTIME_DIR" 1
        list_folder "${TMPDIR:-/tmp}" 1
    } | ALLOWED=$(printf '%s\n' "${allowed[@]}") awk '
        BEGIN { count = split(ENVIRON["ALLOWED"], keep, "\n") }
        {
            # An allowed path, one below it, and the folders above it (made for it) are left out.
            for (i = 1; i <= count; i++)
                if (keep[i] != "" && ($0 == keep[i] || index(keep[i], $0 "/") == 1 || index($0, keep[i] "/") == 1))
                    next
            print
        }' | LC_ALL=C sort -u
}

case ${1:-} in
"") listing ;;
--compare)
    [ $# -eq 2 ] && [ -r "$2" ] || { echo "usage: $0 [--compare FILE]" >&2; exit 2; }
    new=$(LC_ALL=C comm -13 <(LC_ALL=C sort -u "$2") <(listing))
    if [ -n "$new" ]; then
        echo "The test run left these in the home, its XDG folders or TMPDIR:" >&2
        echo "$new" >&2
        exit 1
    fi
    echo "The test run left the home, its XDG folders and TMPDIR as it found them."
    ;;
*)
    echo "usage: $0 [--compare FILE]" >&2
    exit 2
    ;;
esac
