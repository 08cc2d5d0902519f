#!/usr/bin/env bash
# What a test run must leave as it found it (.ci/run lists it before and after the run):
#   home_listing.sh                   the listing, one entry a line
#   home_listing.sh --compare FILE    what was added, changed or removed against FILE's listing;
#                                     exit 1 when there is any
# Everywhere a test can write:
# - the whole of the user's home and its XDG folders, wherever they point, each file by name,
#   size and modification time: a line appended to an old log, a settings file rewritten or a
#   file removed shows as well as a new file at any depth. The compiler cache and the source
#   tree with its build trees (wherever they lie) are left out, and folders made for them may
#   appear;
# - the shared temporary folders /tmp, /dev/shm, /var/tmp, TMPDIR and the runtime folder, at any
#   depth, by name, for what the run's user owns: what other users make there is not the run's.
# Another program of the machine may write into these meanwhile. It is told apart from the run so:
# - by owner in the shared folders (another user's entries are not listed at all);
# - by name for what the machine's own services make there (the X servers' sockets and locks,
#   systemd's private temporary folders; an Xvfb of the tests makes the socket folder where the
#   system did not at boot);
# - by use: once the run has ended, none of its processes holds a file open any more, so a new
#   or changed entry that a running process still has open (a compiler's temporary file of
#   another build, a program's socket) belongs to that program. Such entries are named, as
#   "in use by", but do not fail the check.
# HOME_LISTING_SHARED (folders, one a line) and HOME_LISTING_UID (the run's user) replace the
# shared folders and the user for the check's own test.
set -euo pipefail

source_root=$(cd "$(dirname "$0")/.." && pwd -P)
run_uid=${HOME_LISTING_UID:-$(id -u)}

allowed=("$source_root")
if command -v ccache >/dev/null; then
    allowed+=("$(ccache -k cache_dir)")
fi
# The services' entries, by name below a shared folder.
service_names=(.X11-unix .X11-unix/X* .X*-lock .ICE-unix .ICE-unix/* .XIM-unix .font-unix .Test-unix
               systemd-private-* systemd-private-*/*)

xdg() {  # <variable> <default below the home>: the folder, as the XDG rules find it
    local value=${!1:-}
    case $value in /*) echo "$value" ;; *) echo "$HOME/$2" ;; esac
}

prune_allowed() {  # the find arguments that skip the allowed trees
    local path
    for path in "${allowed[@]}"; do printf '%s\0' -path "$path" -prune -o; done
}

# A private folder: every entry, a file with its size and time. "p <type> <size> <time> <path>"
list_private() {  # <folder>
    [ -d "$1" ] || return 0
    local prune=()
    mapfile -d '' prune < <(prune_allowed)
    # A file that goes while find looks is no finding.
    find "$1" -mindepth 1 "${prune[@]}" \( -type d -printf 'p d - - %p\n' \) -o -printf 'p %y %s %T@ %p\n' \
        2>/dev/null || true
}

# A shared folder: the run's user's entries by name, the services' left out. "s - - - <path>"
list_shared() {  # <folder>
    [ -d "$1" ] || return 0
    local prune=() name
    mapfile -d '' prune < <(prune_allowed)
    for name in "${service_names[@]}"; do prune+=(-path "$1/$name" -prune -o); done
    find "$1" -mindepth 1 "${prune[@]}" -uid "$run_uid" -printf 's - - - %p\n' 2>/dev/null || true
}

shared_folders() {
    if [ -n "${HOME_LISTING_SHARED:-}" ]; then
        printf '%s\n' "$HOME_LISTING_SHARED"
    else
        printf '%s\n' /tmp /dev/shm /var/tmp
    fi
    echo "${TMPDIR:-/tmp}"
    echo "${XDG_RUNTIME_DIR:-}"
}

listing() {
    {
        local folder
        for folder in "${HOME:?}" "$(xdg XDG_CONFIG_HOME .config)" "$(xdg XDG_DATA_HOME .local/share)" \
            "$(xdg XDG_STATE_HOME .local/state)" "$(xdg XDG_CACHE_HOME .cache)"; do
            [ -z "$folder" ] || list_private "$folder"
        done
        while IFS= read -r folder; do
            [ -z "$folder" ] || list_shared "$folder"
        done < <(shared_folders)
    # sort keeps it all in memory: a temporary file of its own in /tmp would be listed itself.
    } | LC_ALL=C sort -S 1G -s -u -k5
}

# The paths that running processes hold open or work in, one a line.
paths_in_use() {
    {
        find /proc/[0-9]*/fd -mindepth 1 -maxdepth 1 -printf '%l\n' 2>/dev/null || true
        find /proc/[0-9]*/cwd -maxdepth 0 -printf '%l\n' 2>/dev/null || true
    } | LC_ALL=C sort -S 1G -u
}

compare() {  # <earlier listing>
    local findings
    # New and changed entries (a private one whose type, size or time differs), and private
    # entries gone. The folders above an allowed tree may be made for it.
    findings=$(ALLOWED=$(printf '%s\n' "${allowed[@]}") LC_ALL=C awk '
        BEGIN { count = split(ENVIRON["ALLOWED"], keep, "\n") }
        function above_allowed(path,    i) {
            for (i = 1; i <= count; i++)
                if (keep[i] != "" && index(keep[i], path "/") == 1)
                    return 1
            return 0
        }
        function split_line(line, parts,    rest) {  # parts[1] the scope and details, parts[2] the path
            rest = line
            parts[1] = ""
            for (f = 0; f < 4; f++) {
                parts[1] = parts[1] substr(rest, 1, index(rest, " "))
                rest = substr(rest, index(rest, " ") + 1)
            }
            parts[2] = rest
        }
        FNR == NR { split_line($0, p); before[p[2]] = p[1]; next }
        {
            split_line($0, p)
            seen[p[2]] = 1
            if (!(p[2] in before)) {
                if (!(substr(p[1], 1, 4) == "p d " && above_allowed(p[2])))
                    print "added\t" p[2]
            } else if (before[p[2]] != p[1])
                print "changed\t" p[2]
        }
        END {
            for (path in before)
                if (!(path in seen) && substr(before[path], 1, 1) == "p")
                    print "removed\t" path
        }' "$1" <(listing) | LC_ALL=C sort -S 1G -t $'\t' -k2)
    [ -n "$findings" ] || return 0
    local in_use kind path failed=0
    in_use=$(paths_in_use)
    while IFS=$'\t' read -r kind path; do
        if [ "$kind" != removed ] && grep -qxF -- "$path" <<<"$in_use"; then
            echo "in use by a running program (not the run's): $path"
        else
            echo "$kind: $path" >&2
            failed=1
        fi
    done <<<"$findings"
    return $failed
}

case ${1:-} in
"") listing ;;
--compare)
    [ $# -eq 2 ] && [ -r "$2" ] || { echo "usage: $0 [--compare FILE]" >&2; exit 2; }
    if ! compare "$2"; then
        echo "The test run left the entries above added, changed or removed in the home or a temporary folder." >&2
        exit 1
    fi
    echo "The test run left the home and the temporary folders as it found them."
    ;;
*)
    echo "usage: $0 [--compare FILE]" >&2
    exit 2
    ;;
esac
