#!/usr/bin/env bash
# The whole test suite: Linux (plain, AddressSanitizer + UBSan, ThreadSanitizer), the 32-bit Windows
# build under Wine, and each fuzz target fuzzed for a bounded time (VELUNOR_FUZZ_SECONDS, 30 by default).
# Installs what it needs on Debian 12 when it is missing.
#   scripts/test.sh [linux|linux-asan|linux-tsan|windows|fuzz ...]   (default: all five)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
velunor_ensure_deps

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(linux linux-asan linux-tsan windows fuzz)
jobs=$(nproc)
fuzz_seconds=${VELUNOR_FUZZ_SECONDS:-30}

# Each target from the seeds in the tree; what it finds new goes to build/fuzz/corpus, never into the
# tree. A crash, a hang (an input over 10 s) or a leak fails the run and leaves its input in
# build/fuzz/artifacts.
run_fuzz() {
    local dir=build/fuzz target log
    mkdir -p "$dir/artifacts"
    for target in network_frame datagram_path regfile_parser; do
        mkdir -p "$dir/corpus/$target"
        log="$dir/fuzz_$target.log"
        echo "== fuzz: fuzz_$target for $fuzz_seconds s"
        if ! LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp" timeout $((fuzz_seconds + 120)) "$dir/bin/fuzz_$target" -max_total_time="$fuzz_seconds" -timeout=10 \
            -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
            "$dir/corpus/$target" "tests/fuzz/corpus/$target" >"$log" 2>&1; then
            tail -n 40 "$log"
            echo "error: fuzz_$target failed (log $log, input in $dir/artifacts)" >&2
            return 1
        fi
        sed -n 's/^Done \([0-9]*\) runs in \([0-9]*\) second.*/   \1 executions in \2 s, no crash/p' "$log"
    done
}

trap velunor_wine_stop EXIT
for preset in "${presets[@]}"; do
    echo "== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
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
