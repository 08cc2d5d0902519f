#!/usr/bin/env bash
# ./build.sh deps|build|test|tsan|run|bench|fuzz|package
#   deps   install the Debian packages the build needs (quick when all are there)
#   build  configure and build the RelWithDebInfo tree (build/)
#   test   build and run the suite, then again with AddressSanitizer and UBSan (build-asan/)
#   run    build and start PellionPx with the simulated instrument
#   bench  build and run the benchmarks under bench/
#   fuzz   build the libFuzzer targets with clang (build-fuzz/); "fuzz <Name> [seconds]" runs one
#   tsan   build the suite with ThreadSanitizer (build-tsan/) and run it (not part of test)
#   package  build the Release tree (build-release/) and make the Debian package from it
set -euo pipefail
cd "$(dirname "$0")"

JOBS=${JOBS:-$(nproc)}
PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libqcustomplot-dev libqcustomplot2.1-qt6
    libusb-1.0-0-dev libserialport-dev libspdlog-dev libxlsxwriter-dev libzip-dev
    googletest libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev
    xvfb xauth
    ccache lld
    libxcb1-dev libsodium-dev xdotool dbus-daemon openssl desktop-file-utils lintian
    gdb
    man-db
)
# Only the suite needs these: the notes' test reads stitched and edited notes back through
# LibreOffice's own conversion, as a user's word processor would show them.
TEST_PACKAGES=(libreoffice-writer-nogui)

deps() {  # [extra packages...]
    local missing=()
    for p in "${PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# ccache keyed on paths below the source root, so a clean clone elsewhere (CI's, right after a
# session) reuses the objects this machine already compiled; a fresh machine simply starts cold.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
    export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    # A unit that includes a precompiled header (an unbatched tree's) pays for hashing its
    # 100-350 MB on every cache lookup without the inode cache.
    export CCACHE_INODECACHE=true
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

configure_and_build() {  # <dir> <cmake args...>
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELLION_WERROR=ON "${launcher[@]}" "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

# Seconds of each phase, printed at the end of a test run.
phase_names=()
phase_seconds=()
phase_start=$SECONDS
phase() {  # <name>: ends the phase running since the last call
    phase_names+=("$1")
    phase_seconds+=($((SECONDS - phase_start)))
    phase_start=$SECONDS
}
phase_report() {
    local i total=0
    echo "== Time of each phase ($JOBS jobs)"
    for i in "${!phase_names[@]}"; do
        printf '   %-34s %5d s\n' "${phase_names[$i]}" "${phase_seconds[$i]}"
        total=$((total + phase_seconds[i]))
    done
    printf '   %-34s %5d s\n' "total" "$total"
}

# The suite runs each test program as GoogleTest shards, two per core, and twice as many at
# once as there are cores: many tests spend their time waiting on a pseudo-terminal or a timer.
# More shards cost more than they save: a sanitized test process takes a good part of a
# second of CPU to start and end.
TEST_SHARDS=$((2 * JOBS))
# Its log, like every file of a test run, stays in the build tree.
run_ctest() {  # <dir> [ctest options...]
    local dir=$1 log
    shift
    log=$dir/ctest.log
    if ctest --test-dir "$dir" -j "$((2 * JOBS))" --output-on-failure "$@" >"$log" 2>&1; then
        grep -E 'tests passed|tests failed|Total Test time' "$log"
        rm -f "$log"
    else
        grep -v -E '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed' "$log" | tail -n 200
        rm -f "$log"
        return 1
    fi
}

cmd=${1:-build}
case "$cmd" in
deps) deps ;;
build)
    deps
    configure_and_build build
    ;;
test)
    deps "${TEST_PACKAGES[@]}"
    phase "packages"
    configure_and_build build -DPELLION_BENCH=OFF -DPELLION_TEST_SHARDS=$TEST_SHARDS
    phase "build (RelWithDebInfo)"
    # clang for the sanitizer tree: it instruments in about half the time g++ takes, and the
    # tree it builds is checked by a second compiler's warnings on top. g++ builds the first.
    # It builds while the first suite runs, at the lowest priority: a third of the suite's
    # time its tests wait on pseudo-terminals and timers, and the compiles take only what they
    # leave idle. Its own process group, so that a failed suite stops it.
    mkdir -p build-asan
    asan_log=build-asan/build.log
    set -m
    (
        renice -n 19 -p $BASHPID >/dev/null
        configure_and_build build-asan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
            -DPELLION_SANITIZE=ON -DPELLION_BENCH=OFF -DPELLION_LOCK_ORDER_CHECK=ON -DPELLION_TEST_SHARDS=$TEST_SHARDS
    ) >"$asan_log" 2>&1 &
    asan_build=$!
    set +m
    trap 'kill -- -$asan_build 2>/dev/null; rm -f "$asan_log"' EXIT
    echo "== RelWithDebInfo suite (the sanitizer tree building beside it)"
    run_ctest build
    phase "suite (RelWithDebInfo)"
    built=0
    wait $asan_build && built=1
    trap - EXIT
    cat "$asan_log"
    rm -f "$asan_log"
    [ $built -eq 1 ] || exit 1
    phase "rest of the build (ASan and UBSan)"
    echo "== AddressSanitizer and UndefinedBehaviorSanitizer suite"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan
    phase "suite (ASan and UBSan)"
    phase_report
    ;;
tsan)
    deps "${TEST_PACKAGES[@]}"
    # clang's ThreadSanitizer; Qt is not instrumented, so testing/tsan.supp names what of it
    # TSan cannot see through, each line with its reason.
    configure_and_build build-tsan -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
        -DPELLION_TSAN=ON -DPELLION_BENCH=OFF -DPELLION_LOCK_ORDER_CHECK=ON -DPELLION_TEST_SHARDS=$TEST_SHARDS
    phase "build (ThreadSanitizer)"
    echo "== ThreadSanitizer suite"
    # Qt starts a process with clone(), which aborts clang 14's ThreadSanitizer runtime in the
    # child (a CHECK in its fork handling, not a finding). The tests that start one through Qt
    # run in the other two trees only: the single-instance peers (TellTail), the session bus
    # the sleep notice comes over (LogindPower), the program ended by a signal (PellionPxEnd),
    # and the end-to-end run, which starts the program itself (e2e_PellionPx). The log's
    # crash tests fork a child that starts the log's writer thread, which ThreadSanitizer
    # refuses after a fork of a process with threads ("die_after_fork").
    GTEST_FILTER='-TellTail.*:LogindPower.*:*PellionPxEnd.*:LogFiler.AKilledProgramsLogHoldsItsLines:LogFiler.ACrashWritesOutTheQueuedLines' \
        TSAN_OPTIONS="suppressions=$PWD/testing/tsan.supp second_deadlock_stack=1" \
        run_ctest build-tsan -E '^e2e_PellionPx$' --timeout 1500
    phase "suite (ThreadSanitizer)"
    phase_report
    ;;
run)
    deps
    configure_and_build build
    if [ -x build/acquisition/ui/PellionPx ]; then
        exec build/acquisition/ui/PellionPx --simulate "${@:2}"
    fi
    echo "build/acquisition/ui/PellionPx is missing: the build above did not make it."
    exit 1
    ;;
bench)
    deps
    cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DPELLION_TESTS=OFF >/dev/null
    cmake --build build-bench -j "$JOBS"
    found=0
    for b in build-bench/bench/bench_*; do
        [ -x "$b" ] || continue
        found=1
        echo "== $b"
        "$b" "${@:2}"
    done
    [ $found -eq 1 ] || echo "No benchmarks built yet."
    ;;
fuzz)
    deps
    # The lock-order check is on, as in the sanitizer tree: a reply that leads the instrument
    # into a wrong lock order is a finding too.
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPELLION_FUZZ=ON -DPELLION_WERROR=ON -DPELLION_TESTS=OFF -DPELLION_BENCH=OFF -DPELLION_LOCK_ORDER_CHECK=ON >/dev/null
    if [ $# -lt 2 ]; then
        cmake --build build-fuzz -j "$JOBS"
        exit 0
    fi
    # ./build.sh fuzz <Name> [seconds] [libFuzzer options...]: fuzzes on a working copy of the
    # seed corpus (build-fuzz/corpus/<Name>), so the seeds in fuzz/corpus stay as they are;
    # an input that breaks something is kept in build-fuzz/artifacts/<Name>/.
    name=$2
    seconds=${3:-180}
    [ -f "fuzz/fuzz_$name.cpp" ] || { echo "No fuzz target fuzz/fuzz_$name.cpp" >&2; exit 2; }
    cmake --build build-fuzz -j "$JOBS" --target "fuzz_$name"
    mkdir -p "build-fuzz/corpus/$name" "build-fuzz/artifacts/$name"
    cp -n "fuzz/corpus/$name"/* "build-fuzz/corpus/$name/" 2>/dev/null || true
    exec "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -artifact_prefix="build-fuzz/artifacts/$name/" \
        "${@:4}" "build-fuzz/corpus/$name"
    ;;
package)
    deps
    # Without tests and benchmarks: nothing of the test stand is even built.
    configure_and_build build-release -DCMAKE_BUILD_TYPE=Release -DPELLION_TESTS=OFF -DPELLION_BENCH=OFF
    rm -f build-release/pellion_*.deb
    cpack -G DEB --config build-release/CPackConfig.cmake -B build-release >/dev/null
    for deb in build-release/pellion_*.deb; do
        echo "$deb ($(stat -c %s "$deb") bytes): sudo apt install ./$deb"
    done
    ;;
*)
    echo "usage: $0 deps|build|test|tsan|run|bench|fuzz|package [Name [seconds]]" >&2
    exit 2
    ;;
esac
