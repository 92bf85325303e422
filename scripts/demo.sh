#!/usr/bin/env bash
# The main job: build, then watch a simulated vehicle's records and live values arrive through the real
# module, loaded by the host tool over real UDP on 127.0.0.1. Installs what it needs on Debian 12.
#   scripts/demo.sh [--windows] [velunor-host options]   (--simulate always; --duration 5 unless --duration
#   or --count is given)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
velunor_ensure_deps >&2

preset=linux
if [ "${1:-}" = "--windows" ]; then
    preset=windows
    shift
fi
args=("$@")
# A few seconds unless the options say how long (a count of records or a duration).
timed=no
for arg in "${args[@]}"; do
    case "$arg" in
        --duration | --duration=* | --count | --count=*) timed=yes ;;
    esac
done
[ "$timed" = no ] && args=(--duration 5 "${args[@]}")
case " ${args[*]} " in
    *" --simulate "*) ;;
    *) args=(--simulate "${args[@]}") ;;
esac

# Everything but the tool's own output goes to the standard error, so that the output can be piped
# (scripts/demo.sh --jsonl | jq .).
echo "== building ($preset)" >&2
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j 8 >/dev/null

echo "== velunor-host ${args[*]}" >&2
if [ "$preset" = windows ]; then
    trap velunor_wine_stop EXIT
    velunor_wine_start
    wine build/windows/bin/velunor-host.exe "${args[@]}"
else
    build/linux/bin/velunor-host "${args[@]}"
fi
