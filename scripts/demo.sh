#!/usr/bin/env bash
# The main job: build, then watch a simulated vehicle's records and live values arrive through the real
# module, loaded by the host tool over real UDP on 127.0.0.1. Installs what it needs on Debian 12.
#   scripts/demo.sh [--windows] [velunor-host options]   (default options: --simulate --duration 5)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
velunor_ensure_deps

preset=linux
if [ "${1:-}" = "--windows" ]; then
    preset=windows
    shift
fi
args=("$@")
[ ${#args[@]} -eq 0 ] && args=(--duration 5)
case " ${args[*]} " in
    *" --simulate "*) ;;
    *) args=(--simulate "${args[@]}") ;;
esac

echo "== building ($preset)"
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)" >/dev/null

echo "== velunor-host ${args[*]}"
if [ "$preset" = windows ]; then
    trap velunor_wine_stop EXIT
    velunor_wine_start
    wine build/windows/bin/velunor-host.exe "${args[@]}"
else
    build/linux/bin/velunor-host "${args[@]}"
fi
