#!/usr/bin/env bash
# velunor-host --jsonl at a high rate beside a bare receiver, in one run: two simulated vehicles send the
# same drive at the same time, one to the host tool's module, one to a receiver that only counts. Prints
# the frames each got. Linux preset.
#   scripts/measure-host.sh [RATE] [COUNT]    (default 20000 frames/s, 200000 frames)
set -euo pipefail
cd "$(dirname "$0")/.."
rate=${1:-20000}
count=${2:-200000}
host_port=${VELUNOR_MEASURE_PORT:-3461}
bare_port=$((host_port + 1))
bin=build/linux/bin
cmake --preset linux >/dev/null
cmake --build --preset linux -j 8 >/dev/null
work=$(mktemp -d /tmp/velunor-measure.XXXXXX)
trap 'rm -rf "$work"' EXIT

seconds=$(( count / rate + 4 ))
"$bin/velunor-host" --jsonl --port "$host_port" --duration "$seconds" >"$work/host.jsonl" &
host=$!
"$bin/velunor_bare_receiver" "$bare_port" >"$work/bare.txt" &
bare=$!
until grep -q '"event":"ready"' "$work/host.jsonl" 2>/dev/null && grep -q listening "$work/bare.txt"; do
    sleep 0.1
done
"$bin/velunor-vehicle" --port "$host_port" --rate "$rate" --count "$count" --seed 1 --quiet >"$work/v1.txt" &
v1=$!
"$bin/velunor-vehicle" --port "$bare_port" --rate "$rate" --count "$count" --seed 1 --quiet >"$work/v2.txt"
wait "$v1" "$bare" "$host"

# Frames in fetched records, plus those still in the two open batches (the simulator's kind-1 and kind-2
# counts modulo the batch sizes), against what was sent.
kind1=$(sed -n 's/.*kind 1 \([0-9]*\), kind 2 \([0-9]*\).*/\1/p' "$work/v1.txt")
kind2=$(sed -n 's/.*kind 1 \([0-9]*\), kind 2 \([0-9]*\).*/\2/p' "$work/v1.txt")
in_records=$(jq -s '[.[] | select(.event=="record") | .frames] | add // 0' "$work/host.jsonl")
open=$(( kind1 % 25 + kind2 % 5 ))
echo "sent:          $count datagrams at $rate per second to each receiver"
echo "bare receiver: $(sed -n 's/received //p' "$work/bare.txt")"
echo "velunor-host:  $in_records frames in records + $open in the open batches = $(( in_records + open )) frames"
echo "               lost: $(( count - in_records - open ))"
echo "               exit line: $(grep '"event":"exit"' "$work/host.jsonl")"
