#!/usr/bin/env bash
# The benchmarks, run by hand: the end-to-end benchmark on Linux (quiet, then with every core kept busy by
# stress-ng), the micro benchmarks, and with --windows the Windows build under Wine; then the plots.
# Results (CSV, text summaries, PNG plots) go to bench/results/. Installs what it needs on Debian 12.
#   scripts/bench.sh [--windows] [--quick]
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
velunor_ensure_bench_deps

windows=0
quick=0
for arg in "$@"; do
    case "$arg" in
        --windows) windows=1 ;;
        --quick) quick=1 ;;
        *) echo "usage: scripts/bench.sh [--windows] [--quick]" >&2; exit 2 ;;
    esac
done

out=bench/results
mkdir -p "$out"
jobs=8

# Linux: 100,000 frames per paced trial, 3 interleaved repetitions, a flood from 6 sender processes.
linux_args=(--rates 10000,20000,50000,100000,150000,200000,300000 --count 100000 --reps 3
            --flood-senders 6 --flood-count 300000 --latency-rate 10000)
# Under Wine everything is slower: a lower ladder, fewer frames, 3 flood senders.
wine_args=(--rates 5000,10000,15000,20000,30000 --count 20000 --reps 3
           --flood-senders 3 --flood-count 50000 --latency-rate 5000)
if [ "$quick" = 1 ]; then
    linux_args=(--rates 10000,50000,100000 --count 20000 --reps 1 --flood-senders 6 --flood-count 100000
                --latency-rate 10000)
    wine_args=(--rates 5000,10000 --count 10000 --reps 1 --flood-senders 3 --flood-count 20000
               --latency-rate 5000)
fi

echo "== building (linux)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" >/dev/null
bin=build/linux/bin

echo "== linux, quiet"
"$bin/velunor-e2e-bench" --out "$out" --label linux "${linux_args[@]}"

echo "== linux, every core busy (stress-ng --cpu $(nproc))"
stress-ng --cpu "$(nproc)" --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true' EXIT
sleep 1
"$bin/velunor-e2e-bench" --out "$out" --label contention --paced-only "${linux_args[@]}"
kill "$stress_pid"
wait "$stress_pid" 2>/dev/null || true
trap - EXIT

echo "== micro benchmarks"
"$bin/velunor_bench" --benchmark_min_time=0.5 --benchmark_out="$out/micro.csv" --benchmark_out_format=csv

if [ "$windows" = 1 ]; then
    echo "== building (windows)"
    cmake --preset windows >/dev/null
    cmake --build --preset windows -j "$jobs" >/dev/null
    trap velunor_wine_stop EXIT
    velunor_wine_start
    echo "== windows build under wine"
    wine build/windows/bin/velunor-e2e-bench.exe --out "$(winepath -w "$out")" --label wine "${wine_args[@]}"
    velunor_wine_stop
    trap - EXIT
fi

echo "== plots"
labels=(linux contention)
[ -f "$out/delivered_wine.dat" ] && labels+=(wine)
for label in "${labels[@]}"; do
    gnuplot -e "dir='$out'; label='$label'" bench/plots.gp
done
echo "== results in $out"
cat "$out"/summary_*.txt
