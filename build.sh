#!/usr/bin/env bash
# ./build.sh deps|build|test|run|bench|fuzz
#   deps   install the Debian packages the build needs (quick when all are there)
#   build  configure and build the RelWithDebInfo tree (build/)
#   test   build and run the suite, then again with AddressSanitizer and UBSan (build-asan/)
#   run    build and start PellionPx with the simulated instrument
#   bench  build and run the benchmarks under bench/
#   fuzz   build the libFuzzer targets with clang (build-fuzz/)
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
)

deps() {
    local missing=()
    for p in "${PACKAGES[@]}"; do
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

configure_and_build() {  # <dir> <cmake args...>
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -j "$JOBS"
}

run_ctest() {  # <dir>
    local dir=$1 log
    log=$(mktemp)
    if ctest --test-dir "$dir" -j "$JOBS" --output-on-failure >"$log" 2>&1; then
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
    deps
    configure_and_build build -DPELLION_BENCH=OFF
    echo "== RelWithDebInfo suite"
    run_ctest build
    configure_and_build build-asan -DPELLION_SANITIZE=ON -DPELLION_BENCH=OFF
    echo "== AddressSanitizer and UndefinedBehaviorSanitizer suite"
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build-asan
    ;;
run)
    deps
    configure_and_build build
    if [ -x build/acquisition/ui/PellionPx ]; then
        exec build/acquisition/ui/PellionPx --simulate "${@:2}"
    fi
    echo "PellionPx is not built yet: the acquisition program's windows do not exist in this tree."
    echo "The libraries built, and ./build.sh test runs their tests."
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
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DPELLION_FUZZ=ON -DPELLION_TESTS=OFF -DPELLION_BENCH=OFF >/dev/null
    cmake --build build-fuzz -j "$JOBS"
    ;;
*)
    echo "usage: $0 deps|build|test|run|bench|fuzz" >&2
    exit 2
    ;;
esac
