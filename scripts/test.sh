#!/usr/bin/env bash
# The whole test suite: Linux (plain, AddressSanitizer + UBSan, ThreadSanitizer), every target built
# with clang as well (warnings as errors, as with gcc), the 32-bit Windows build under Wine, and each fuzz
# target fuzzed for a bounded time (VELUNOR_FUZZ_SECONDS, 30 by default, per target of
# scripts/fuzz-targets.txt).
# Installs what it needs on Debian 12 when it is missing.
#   scripts/test.sh [linux|linux-asan|linux-tsan|linux-clang|windows|fuzz ...]   (default: all six)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
velunor_ensure_deps

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(linux linux-asan linux-tsan linux-clang windows fuzz)
jobs=$(nproc)
fuzz_seconds=${VELUNOR_FUZZ_SECONDS:-30}

# The fuzz targets' seed corpora replay as tests in every build; in the fuzz preset each target is then
# fuzzed for a bounded time (scripts/fuzz.sh: a crash, a hang or a leak fails the run and leaves its
# input in build/fuzz/artifacts).
run_fuzz() {
    ctest --test-dir build/fuzz --output-on-failure -R '^fuzz_.*_replay$' -j "$jobs"
    scripts/fuzz.sh --seconds "$fuzz_seconds"
}

trap velunor_wine_stop EXIT
for preset in "${presets[@]}"; do
    echo "== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    # clang's build is a check of the sources (every target, warnings as errors); the tests run in the
    # gcc builds above.
    [ "$preset" = linux-clang ] && continue
    echo "== $preset: test"
    if [ "$preset" = fuzz ]; then
        run_fuzz
    elif [ "$preset" = windows ]; then
        velunor_wine_start
        ctest --preset "$preset"
        velunor_wine_stop
    else
        ctest --preset "$preset" -j "$jobs"
    fi
done
