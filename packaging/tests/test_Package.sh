#!/usr/bin/env bash
# The Debian package made from this build tree's binaries (no second build): exactly the
# expected files with their modes, nothing of the test stand, a computed Depends, Debian's
# hardening, a manual page per program, and programs that start from an unpacked copy and tell
# the build's version.
# usage: test_Package.sh <build dir> <version> <shipped libkslnk01.so> <lock holder> <program>...
# CPACK names the cpack of the build's CMake (default: the one on the path); HARDENED=OFF says
# the tree was built without the hardening flags (an unoptimised build type), which are then
# not checked. Exit 77 (skipped) where dpkg-deb is missing.
set -euo pipefail

build=$1 version=$2 shipped_lib=$3 hold_lock=$4
shift 4
programs=("$@")

command -v dpkg-deb >/dev/null || { echo "dpkg-deb is missing: skipped"; exit 77; }

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

work=$(mktemp -d)
lock_pid=""
trap 'rm -rf "$work"; [ -z "$lock_pid" ] || kill "$lock_pid" 2>/dev/null' EXIT

[ ${#programs[@]} -gt 0 ] || fail "the tree builds no program to package"
# A program this tree builds must be in the package: its target cannot slip past the rules.
for name in PellionPx Sampliq Flowdeck; do
    built=$(find "$build" -maxdepth 4 -type f -name "$name" -perm -u+x -print -quit)
    listed=0
    for p in "${programs[@]}"; do [ "$p" = "$name" ] && listed=1; done
    if [ -n "$built" ] && [ $listed -eq 0 ]; then
        fail "$built is built but not packaged"
    fi
done

# ---- Build the package from the tree as it is.
ms() { echo $(($(date +%s%N) / 1000000)); }
seconds_since() { local d=$(($(ms) - $1)); printf "%d.%03d" $((d / 1000)) $((d % 1000)); }
start=$(ms)
if ! "${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log" >&2
    echo "FAIL: cpack" >&2
    exit 1
fi
deb="$work/out/pellion_${version}_amd64.deb"
[ -f "$deb" ] || { ls -l "$work/out" >&2; echo "FAIL: no $deb" >&2; exit 1; }
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, made in $(seconds_since "$start") s"

# ---- Control fields.
info=$(dpkg-deb --info "$deb")
field() { sed -n "s/^ $1: //p" <<<"$info"; }
[ "$(field Package)" = pellion ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)', the build's is $version"
[ "$(field Architecture)" = amd64 ] || fail "Architecture is '$(field Architecture)'"
depends=$(field Depends)
[ -n "$depends" ] || fail "Depends is empty"
# Computed from the binaries: Qt's widgets for the programs, libusb for the link library.
for lib in libqt6widgets6 libusb-1.0-0; do
    grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -tvf - >"$work/control.list"
# Nothing else runs at install or removal, and no file is a configuration file of the package.
awk '$6 != "./" { print $6 }' "$work/control.list" | sort >"$work/control.members"
printf '%s\n' ./control ./md5sums ./postinst ./postrm >"$work/control.expected"
diff -u "$work/control.expected" "$work/control.members" >&2 || fail "control members differ"
for script in postinst postrm; do
    grep -qE "^-rwxr-xr-x root/root .* \./$script$" "$work/control.list" || fail "$script is not a 0755 script"
done
mkdir "$work/control"
dpkg-deb -e "$deb" "$work/control"
for script in postinst postrm; do
    sh -n "$work/control/$script" || fail "$script does not parse"
done

# ---- Contents: every file and link, with its mode; directories 0755; all owned by root.
expected=(
    "-rw-r--r-- ./usr/lib/pellion/lib/libkslnk01.so"
    "-rw-r--r-- ./usr/lib/udev/rules.d/60-kslnk01.rules"
    "-rw-r--r-- ./usr/share/doc/pellion/copyright"
    "-rw-r--r-- ./usr/share/doc/pellion/changelog.gz"
    "-rw-r--r-- ./usr/share/lintian/overrides/pellion"
)
for p in "${programs[@]}"; do
    e=${p,,}
    expected+=(
        "-rwxr-xr-x ./usr/lib/pellion/bin/$p"
        "lrwxrwxrwx ./usr/bin/$p -> ../lib/pellion/bin/$p"
        "-rw-r--r-- ./usr/share/applications/$e.desktop"
        "-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/$e.svg"
        "-rw-r--r-- ./usr/share/icons/hicolor/48x48/apps/$e.png"
        "-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/$e.png"
        "-rw-r--r-- ./usr/share/man/man1/$p.1.gz"
    )
done
dpkg-deb --contents "$deb" >"$work/contents"
awk '$2 != "root/root" { print "owner " $2 " of " $6 }' "$work/contents" >"$work/owners"
[ -s "$work/owners" ] && fail "not owned by root: $(cat "$work/owners")"
awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1 " " $6 }' "$work/contents" >"$work/dirmodes"
[ -s "$work/dirmodes" ] && fail "directories not 0755: $(cat "$work/dirmodes")"
# The service folder, which only root may write.
grep -qE '^drwxr-xr-x root/root .* \./etc/pellion/$' "$work/contents" || fail "no service folder /etc/pellion/"
awk '$1 !~ /^d/ { line = $1 " " $6; if (NF >= 8) line = line " -> " $8; print line }' "$work/contents" |
    sort >"$work/actual"
printf '%s\n' "${expected[@]}" | sort >"$work/expected"
if ! diff -u "$work/expected" "$work/actual" >"$work/contents.diff"; then
    fail "contents differ from the expected list:"
    cat "$work/contents.diff" >&2
fi

# ---- Unpack and run from there.
root="$work/root"
dpkg-deb -x "$deb" "$root"

# ---- What an administrator meets: lintian without errors, without missing hardening and
# with sound manual pages, the size apt announces, the udev trigger, and the firmware set's own
# folder outside the package.
if command -v lintian >/dev/null; then
    # Its own temporary folder: lintian leaves files in it.
    TMPDIR=$work lintian --display-info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
    grep -E '^E: ' "$work/lintian.log" >"$work/lintian.errors" && fail "lintian errors: $(cat "$work/lintian.errors")"
    unwanted='no-manual-page|manpage-|groff-message'
    [ "${HARDENED:-ON}" = OFF ] || unwanted+='|hardening-'
    grep -E "^[EWI]: pellion: ($unwanted)" "$work/lintian.log" >"$work/lintian.unwanted" &&
        fail "lintian: $(cat "$work/lintian.unwanted")"
    grep -E '^W: ' "$work/lintian.log" >&2 || true
else
    fail "lintian is missing (./build.sh deps installs it)"
fi
installed_kib=$(field Installed-Size)
unpacked_kib=$(du -sk --apparent-size "$root" | cut -f1)
if [ -z "$installed_kib" ] || [ $((installed_kib * 10)) -gt $((unpacked_kib * 11)) ] ||
    [ $((installed_kib * 10)) -lt $((unpacked_kib * 9)) ]; then
    fail "Installed-Size is ${installed_kib:-missing} KiB, the unpacked tree holds $unpacked_kib KiB"
fi
echo "Installed-Size $installed_kib KiB, unpacked $unpacked_kib KiB"
# Every trigger of the postinst names a vendor of the rule, and every vendor of the rule is triggered.
rule_vendors=$(grep -o 'ATTR{idVendor}=="[0-9a-f]*"' "$root/usr/lib/udev/rules.d/60-kslnk01.rules" |
    grep -o '[0-9a-f]\{4\}' | sort -u)
grep 'udevadm trigger' "$work/control/postinst" | grep -v -- '--attr-match=idVendor=' >"$work/bare.triggers" &&
    fail "a udev trigger without a vendor: $(cat "$work/bare.triggers")"
trigger_vendors=$(grep -o 'idVendor=[0-9a-f]*' "$work/control/postinst" | cut -d= -f2 | sort -u)
[ "$trigger_vendors" = "$rule_vendors" ] || fail "the postinst triggers vendors '$trigger_vendors', the rule names '$rule_vendors'"
grep -q '/usr/local/lib/pellion/firmware/' "$work/control/postinst" || fail "the postinst does not name the firmware folder"
grep -q ' \./usr/local/' "$work/contents" && fail "the package holds files in /usr/local: $(grep ' \./usr/local/' "$work/contents")"
# The shipped link library is the tree's kslnk01 (the one the libusb stand-in tests load),
# never the test stand's variant with the simulated device.
build_id() { readelf -n "$1" | sed -n 's/.*Build ID: //p'; }
packaged_lib="$root/usr/lib/pellion/lib/libkslnk01.so"
[ -n "$(build_id "$shipped_lib")" ] && [ "$(build_id "$packaged_lib")" = "$(build_id "$shipped_lib")" ] ||
    fail "the packaged libkslnk01.so is not the tree's shipped one ($shipped_lib)"
readelf --dyn-syms -W "$packaged_lib" | grep -q KslnkSim && fail "the packaged libkslnk01.so holds the simulated device"

# No run path into a build folder: an installed program loads only the system's libraries and
# binds its own by absolute path. Relocations read-only once done, and all done at start.
for elf in "$root"/usr/lib/pellion/bin/* "$packaged_lib"; do
    readelf -d "$elf" >"$work/dynamic"
    grep -qE '\((RPATH|RUNPATH)\)' "$work/dynamic" && fail "$(basename "$elf") keeps a run path"
    [ "${HARDENED:-ON}" = OFF ] && continue
    grep -qE '\(FLAGS\).*\bBIND_NOW\b|\(FLAGS_1\).*\bNOW\b' "$work/dynamic" || fail "$(basename "$elf") is not bound at start (BIND_NOW)"
    readelf -lW "$elf" | grep -q GNU_RELRO || fail "$(basename "$elf") has no read-only relocations (GNU_RELRO)"
done

# A manual page per program that man reads without a warning, naming the program and the
# options every program answers.
for p in "${programs[@]}"; do
    page="$root/usr/share/man/man1/$p.1.gz"
    [ -f "$page" ] || continue  # the contents check above names it
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>"$work/man.err") ||
        fail "man cannot show $p.1: $(cat "$work/man.err")"
    [ -s "$work/man.err" ] && fail "man warns about $p.1: $(cat "$work/man.err")"
    grep -qE "^ +$p +- " <<<"$text" || fail "$p.1 does not name $p"
    for option in --help --version; do
        grep -qE "^ +$option\b" <<<"$text" || fail "$p.1 does not describe $option"
    done
done

export HOME="$work/home" XDG_CONFIG_HOME="$work/home/.config" XDG_DATA_HOME="$work/home/.local/share"
export XDG_STATE_HOME="$work/home/.local/state" XDG_RUNTIME_DIR="$work/run"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
# PellionPx refuses to start beside another process of its name, so the end-to-end runs of any
# build tree and these starts take turns (acquisition/ui/mainpx/tests/PellionPxRemote.h names the
# lock); it is held until the holder ends.
coproc LOCK { exec "$hold_lock" real-programs 1200; }
lock_pid=$LOCK_PID
read -r -u "${LOCK[0]}" answer || answer=""
[ "$answer" = held ] || fail "another test kept the real programs' lock for 20 minutes"
for p in "${programs[@]}"; do
    # The link's target is the program's real folder; its lib folder holds the link library.
    real=$(readlink -f "$root/usr/bin/$p")
    [ "$real" = "$root/usr/lib/pellion/bin/$p" ] || fail "/usr/bin/$p leads to $real"
    [ -f "$(dirname "$real")/../lib/libkslnk01.so" ] || fail "no libkslnk01.so in $p's lib folder"
    out=$(timeout 60 "$root/usr/bin/$p" --version 2>"$work/$p.err") && rc=0 || rc=$?
    [ $rc -eq 0 ] || fail "$p --version exited with $rc: $(cat "$work/$p.err")"
    [ "$out" = "$p $version" ] || fail "$p --version printed '$out', expected '$p $version'"

    entry="$root/usr/share/applications/${p,,}.desktop"
    exec_program=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$entry" 2>/dev/null) || true
    [ "$exec_program" = "$p" ] || fail "${p,,}.desktop starts '$exec_program'"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$entry" || fail "${p,,}.desktop does not validate"
    fi
done
kill "$lock_pid" 2>/dev/null || true  # the lock goes
lock_pid=""
echo "made and checked in $(seconds_since "$start") s: ${programs[*]}"

[ $failures -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "package test passed"
