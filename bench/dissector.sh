#!/bin/bash
# The Wireshark dissector's cost: tshark over 200,000 simulator datagrams with the dissector loaded, beside
# plain tshark over the same capture, in one run. Cases: frames on the dissector's port (heuristic on, as
# installed), frames on another port found by the heuristic alone, and as many datagrams whose checksum
# does not fit (the heuristic's worst case: it sums every one and lets it go); the heuristic is on in all
# (frames on the port are claimed before it is asked). Each as the summary lines (tshark -r) and as fields
# (-T fields, which builds the tree; plain tshark is asked the same fields but the dissector's).
# Both run through tests/wireshark/tshark-alone.sh, so that no copy installed on the machine is loaded
# (plain tshark would run it too). Wall time swings with the machine's load: plain and dissector runs
# alternate, the best of each is kept, and the load average is printed beside them. Where valgrind is
# installed the script also counts the instructions each packet costs (callgrind, the difference between
# 2,000 and 12,000 packets, so that tshark's start is left out), which no other work on the machine changes.
# VELUNOR_DISSECTOR_BEFORE may name an earlier copy of the dissector: it then runs beside this tree's, in
# turn with it and with plain tshark, so that a change is measured under the same load.
#   bench/dissector.sh [BUILD_DIR] [COUNT] [REPEATS]   (default build/linux, 200000, 5; best of the repeats)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/linux}
COUNT=${2:-200000}
REPEATS=${3:-5}
VEHICLE=$BUILD/bin/velunor-vehicle
ALONE=$ROOT/tests/wireshark/tshark-alone.sh
BEFORE=${VELUNOR_DISSECTOR_BEFORE:-}
[ -z "$BEFORE" ] || BEFORE=$(cd "$(dirname "$BEFORE")" && pwd)/$(basename "$BEFORE")
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
# Asked once: each run would ask again otherwise, a quarter of a second on both sides.
VELUNOR_TSHARK_FOLDERS=$(sh "$ALONE" --plain -G folders 2>/dev/null)
export VELUNOR_TSHARK_FOLDERS
load() { cut -d' ' -f1-3 /proc/loadavg; }

free_port() {
    python3 -c 'import socket; s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Nothing listens on the free ports: the datagrams are only sent to be kept (--pcap-out).
PORT=$(free_port)
"$VEHICLE" --port "$PORT" --seed 7 --count "$COUNT" --rate 1000000 --quiet --pcap-out "$WORK/frames.pcap" >/dev/null
BADPORT=$(free_port)
"$VEHICLE" --port "$BADPORT" --seed 8 --count "$COUNT" --rate 1000000 --quiet --bad-checksum 1 \
    --pcap-out "$WORK/badsum.pcap" >/dev/null

seconds() { # wall time of one run of the command, in seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    end=$(date +%s.%N)
    echo "$start $end" | awk '{print $2 - $1}'
}
smaller() { echo "$1 $2" | awk '{print ($1 < $2 ? $1 : $2)}'; }

ratio() { echo "$1 $2" | awk '{printf "%.2fx", $1 / $2}'; }
echo "load average before: $(load)"
if [ -n "$BEFORE" ]; then
    printf '%-52s %10s %10s %7s %10s %7s\n' "case ($COUNT packets)" "plain s" "before s" "ratio" "lua s" "ratio"
else
    printf '%-52s %10s %10s %7s\n' "case ($COUNT packets)" "plain s" "lua s" "ratio"
fi
row() { # legend, capture, output options, dissector options
    local plain=1e9 before=1e9 lua=1e9
    for _ in $(seq "$REPEATS"); do
        # shellcheck disable=SC2086
        plain=$(smaller "$plain" "$(seconds sh "$ALONE" --plain -n -r "$2" ${3%%-e velunor*})")
        if [ -n "$BEFORE" ]; then
            # shellcheck disable=SC2086
            before=$(smaller "$before" "$(VELUNOR_DISSECTOR=$BEFORE seconds sh "$ALONE" -n -r "$2" $4 $3)")
        fi
        # shellcheck disable=SC2086
        lua=$(smaller "$lua" "$(seconds sh "$ALONE" -n -r "$2" $4 $3)")
    done
    if [ -n "$BEFORE" ]; then
        printf '%-52s %10.2f %10.2f %7s %10.2f %7s\n' "$1" "$plain" "$before" "$(ratio "$before" "$plain")" "$lua" \
            "$(ratio "$lua" "$plain")"
    else
        printf '%-52s %10.2f %10.2f %7s\n' "$1" "$plain" "$lua" "$(ratio "$lua" "$plain")"
    fi
}
HEURISTIC="-o velunor.heuristic:TRUE"
FIELDS="-T fields -e frame.number -e udp.length -e velunor.status -e velunor.reason"
row "frames on its port, summary lines" "$WORK/frames.pcap" "" "-o velunor.port:$PORT $HEURISTIC"
row "frames on its port, fields" "$WORK/frames.pcap" "$FIELDS" "-o velunor.port:$PORT $HEURISTIC"
row "frames found by the heuristic, summary lines" "$WORK/frames.pcap" "" "-o velunor.port:0 $HEURISTIC"
row "frames found by the heuristic, fields" "$WORK/frames.pcap" "$FIELDS" "-o velunor.port:0 $HEURISTIC"
row "bad checksums the heuristic lets go, summary lines" "$WORK/badsum.pcap" "" "$HEURISTIC"
row "bad checksums the heuristic lets go, fields" "$WORK/badsum.pcap" "$FIELDS" "$HEURISTIC"
echo "load average after: $(load)"

command -v valgrind >/dev/null || exit 0
instructions() { # instructions of one run of tshark alone with the arguments
    VELUNOR_TSHARK_WRAPPER="valgrind --tool=callgrind --callgrind-out-file=/dev/null" sh "$ALONE" "$@" 2>&1 \
        >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
per_packet() { # capture, tshark-alone options: instructions per packet
    local small large
    # shellcheck disable=SC2086
    small=$(instructions $2 -n -r "$1.2k")
    # shellcheck disable=SC2086
    large=$(instructions $2 -n -r "$1.12k")
    echo $(((large - small) / 10000))
}
for capture in frames badsum; do
    editcap -r "$WORK/$capture.pcap" "$WORK/$capture.pcap.2k" 1-2000 2>/dev/null
    editcap -r "$WORK/$capture.pcap" "$WORK/$capture.pcap.12k" 1-12000 2>/dev/null
done
if [ -n "$BEFORE" ]; then
    printf '\n%-52s %10s %10s %7s %10s %7s\n' "instructions per packet" "plain" "before" "ratio" "lua" "ratio"
else
    printf '\n%-52s %10s %10s %7s\n' "instructions per packet" "plain" "lua" "ratio"
fi
irow() { # legend, capture, output options, dissector options
    local plain before lua
    plain=$(per_packet "$2" "--plain ${3%%-e velunor*}")
    lua=$(per_packet "$2" "$4 $3")
    if [ -n "$BEFORE" ]; then
        before=$(VELUNOR_DISSECTOR=$BEFORE per_packet "$2" "$4 $3")
        printf '%-52s %10d %10d %7s %10d %7s\n' "$1" "$plain" "$before" "$(ratio "$before" "$plain")" "$lua" \
            "$(ratio "$lua" "$plain")"
    else
        printf '%-52s %10d %10d %7s\n' "$1" "$plain" "$lua" "$(ratio "$lua" "$plain")"
    fi
}
irow "frames on its port, summary lines" "$WORK/frames.pcap" "" "-o velunor.port:$PORT $HEURISTIC"
irow "frames on its port, fields" "$WORK/frames.pcap" "$FIELDS" "-o velunor.port:$PORT $HEURISTIC"
irow "frames found by the heuristic, summary lines" "$WORK/frames.pcap" "" "-o velunor.port:0 $HEURISTIC"
irow "frames found by the heuristic, fields" "$WORK/frames.pcap" "$FIELDS" "-o velunor.port:0 $HEURISTIC"
irow "bad checksums the heuristic lets go, summary lines" "$WORK/badsum.pcap" "" "$HEURISTIC"
irow "bad checksums the heuristic lets go, fields" "$WORK/badsum.pcap" "$FIELDS" "$HEURISTIC"
