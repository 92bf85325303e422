#!/usr/bin/env bash
# The benchmarks, run by hand: the end-to-end benchmark on Linux (then with every core kept busy by
# stress-ng), the micro benchmarks, and with --windows the Windows build under Wine; then the plots.
# Results (CSV, text summaries, PNG plots, the load average of each part in load.txt) go to --out DIR:
# by default bench/results/ (the figures docs/performance.md shows, committed), and for --quick
# build/bench-quick/, so that a quick look never overwrites them. Installs what it needs on Debian 12.
# Unattended; about 20 minutes with --windows on a 15-core machine (--quick: about 2).
#   scripts/bench.sh [--windows] [--quick] [--out DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { echo "usage: scripts/bench.sh [--windows] [--quick] [--out DIR]" >&2; exit 2; }
windows=0
quick=0
out=""
while [ $# -gt 0 ]; do
    case "$1" in
        --windows) windows=1 ;;
        --quick) quick=1 ;;
        --out) [ $# -ge 2 ] && [ -n "$2" ] || usage; out=$2; shift ;;
        --out=?*) out=${1#--out=} ;;
        *) usage ;;
    esac
    shift
done
if [ -z "$out" ]; then
    out=bench/results
    [ "$quick" = 1 ] && out=build/bench-quick
fi

. scripts/deps.sh
velunor_ensure_bench_deps
mkdir -p "$out"
jobs=6
started=$(date +%s)
# The load average beside each part's figures: the ratios are measured in one run, so load touches both
# sides of each, but a busy machine still makes every figure scatter more.
note() { echo "== $1 (load average $(cut -d' ' -f1-3 /proc/loadavg), $(date +%T))" | tee -a "$out/load.txt"; }
: >"$out/load.txt"
# The commit the figures belong to (+: with uncommitted changes outside docs/ and bench/results/).
commit=$(git rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
git diff --quiet HEAD -- . ':!docs' ':!bench/results' 2>/dev/null || commit="$commit+"
echo "commit $commit, $(nproc) cores, $(uname -sr)" | tee -a "$out/load.txt"

# Linux: 100,000 frames per paced trial, 3 interleaved repetitions, a flood from 6 sender processes of
# 1.2 million frames each. Every receiver runs every trial: the module through the host library with 1, 4,
# 16 and 64 sensors, the host tool with --jsonl to a file and with --quiet, and the bare receivers.
linux_args=(--rates 10000,20000,50000,100000,150000,200000,300000 --count 100000 --reps 3
            --flood-senders 6 --flood-count 1200000 --latency-rate 10000
            --receivers module,bare,bare-mmsg,host-jsonl,host-quiet --sensors 1,4,16,64)
# With every core busy: the module beside the bare receivers, paced only.
contention_args=(--rates 10000,20000,50000,100000,150000,200000,300000 --count 100000 --reps 3
                 --latency-rate 10000 --receivers module,bare,bare-mmsg --paced-only)
# Under Wine everything is slower: a lower ladder, fewer frames, 3 flood senders (no recvmmsg there).
wine_args=(--rates 5000,10000,15000,20000,30000 --count 20000 --reps 3
           --flood-senders 3 --flood-count 50000 --latency-rate 5000 --receivers module,bare)
if [ "$quick" = 1 ]; then
    linux_args=(--rates 10000,50000,100000 --count 20000 --reps 1 --flood-senders 6 --flood-count 300000
                --latency-rate 10000 --receivers module,bare,bare-mmsg,host-jsonl,host-quiet --sensors 1,4,16,64)
    contention_args=(--rates 10000,50000 --count 20000 --reps 1 --latency-rate 10000
                     --receivers module,bare,bare-mmsg --paced-only)
    wine_args=(--rates 5000,10000 --count 10000 --reps 1 --flood-senders 3 --flood-count 20000
               --latency-rate 5000 --receivers module,bare)
fi

note "building (linux)"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$jobs" >/dev/null
bin=build/linux/bin

note "linux"
"$bin/velunor-e2e-bench" --out "$out" --label linux "${linux_args[@]}"

note "linux, every core busy (stress-ng --cpu $(nproc))"
stress-ng --cpu "$(nproc)" --quiet &
stress_pid=$!
trap 'kill "$stress_pid" 2>/dev/null || true' EXIT
sleep 1
"$bin/velunor-e2e-bench" --out "$out" --label contention "${contention_args[@]}"
kill "$stress_pid"
wait "$stress_pid" 2>/dev/null || true
trap - EXIT

note "micro benchmarks"
"$bin/velunor_bench" --benchmark_min_time=0.5 --benchmark_out="$out/micro.csv" --benchmark_out_format=csv

echo "== the web view's cost on the receive thread"
"$bin/velunor_web_bench" --benchmark_out="$out/web.csv" --benchmark_out_format=csv

if [ "$windows" = 1 ]; then
    note "building (windows)"
    cmake --preset windows >/dev/null
    cmake --build --preset windows -j "$jobs" >/dev/null
    trap velunor_wine_stop EXIT
    velunor_wine_start
    note "windows build under wine"
    wine build/windows/bin/velunor-e2e-bench.exe --out "$(winepath -w "$out")" --label wine "${wine_args[@]}"
    velunor_wine_stop
    trap - EXIT
fi

note "plots"
labels=(linux contention)
[ -f "$out/delivered_wine.dat" ] && labels+=(wine)
for label in "${labels[@]}"; do
    columns=$(head -1 "$out/delivered_$label.dat" | wc -w)
    receivers=$(cd "$out" && for f in latency_"$label"_*.dat; do r=${f#latency_"$label"_}; printf '%s ' "${r%.dat}"; done)
    gnuplot -e "dir='$out'; label='$label'; columns=$columns; receivers='${receivers% }'" bench/plots.gp
done
note "done in $(( ($(date +%s) - started) / 60 )) min"
echo "== results in $out"
cat "$out"/summary_*.txt
