#!/usr/bin/env bash
# velunor-records --against on a capture of N packets (2,000,000 by default), time and peak memory, beside
# reading the same capture with libpcap alone, in one run, best of R repetitions (3 by default).
#   bench/against.sh [N] [R]
set -euo pipefail
cd "$(dirname "$0")/.."
count=${1:-2000000}
reps=${2:-3}
cmake --preset linux >/dev/null
cmake --build --preset linux -j6 --target velunor-records velunor-against-fixture velunor-pcap-baseline >/dev/null
bin=build/linux/bin
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
"$bin/velunor-against-fixture" "$count" "$dir/capture.pcap" "$dir/records.vrec"
echo "capture $(stat -c %s "$dir/capture.pcap") bytes, record file $(stat -c %s "$dir/records.vrec") bytes"
measure() { # name, command...: best wall time and its peak resident set over the repetitions
    local name=$1 best="" rss=""
    shift
    for _ in $(seq "$reps"); do
        /usr/bin/time -f "%e %M" -o "$dir/time" "$@" >"$dir/out" 2>&1 || { cat "$dir/out"; exit 1; }
        read -r seconds kib <"$dir/time"
        if [ -z "$best" ] || awk "BEGIN{exit !($seconds < $best)}"; then
            best=$seconds
            rss=$kib
        fi
    done
    printf '%-34s %8s s %10s KiB peak resident\n' "$name" "$best" "$rss"
}
measure "libpcap alone" "$bin/velunor-pcap-baseline" "$dir/capture.pcap"
measure "velunor-records --against --quiet" "$bin/velunor-records" "$dir/records.vrec" --against "$dir/capture.pcap" --quiet
measure "velunor-records --against" "$bin/velunor-records" "$dir/records.vrec" --against "$dir/capture.pcap"
echo "the account (--quiet):"
"$bin/velunor-records" "$dir/records.vrec" --against "$dir/capture.pcap" --quiet | grep -v '^summary' || true
echo "lines without --quiet: $("$bin/velunor-records" "$dir/records.vrec" --against "$dir/capture.pcap" | wc -l)"
