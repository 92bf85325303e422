#!/usr/bin/env bash
# The whole test suite: Linux (plain, AddressSanitizer + UBSan, ThreadSanitizer) and the 32-bit Windows
# build under Wine. Installs what it needs on Debian 12 when it is missing.
#   scripts/test.sh [linux|linux-asan|linux-tsan|windows ...]   (default: all four)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
velunor_ensure_deps

presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(linux linux-asan linux-tsan windows)
jobs=$(nproc)

trap velunor_wine_stop EXIT
for preset in "${presets[@]}"; do
    echo "== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: test"
    if [ "$preset" = windows ]; then
        velunor_wine_start
        ctest --preset "$preset"
        velunor_wine_stop
    else
        ctest --preset "$preset" -j "$jobs"
    fi
done
