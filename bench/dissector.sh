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
#   bench/dissector.sh [BUILD_DIR] [COUNT] [REPEATS]   (default build/linux, 200000, 5; best of the repeats)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-$ROOT/build/linux}
COUNT=${2:-200000}
REPEATS=${3:-5}
VEHICLE=$BUILD/bin/velunor-vehicle
ALONE=$ROOT/tests/wireshark/tshark-alone.sh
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

echo "load average before: $(load)"
printf '%-52s %10s %10s %7s\n' "case ($COUNT packets)" "plain s" "lua s" "ratio"
row() { # legend, capture, output options, dissector options
    local plain=1e9 lua=1e9
    for _ in $(seq "$REPEATS"); do
        # shellcheck disable=SC2086
        plain=$(smaller "$plain" "$(seconds sh "$ALONE" --plain -n -r "$2" ${3%%-e velunor*})")
        # shellcheck disable=SC2086
        lua=$(smaller "$lua" "$(seconds sh "$ALONE" -n -r "$2" $4 $3)")
    done
    printf '%-52s %10.2f %10.2f %6.2fx\n' "$1" "$plain" "$lua" "$(echo "$lua $plain" | awk '{print $1 / $2}')"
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
printf '\n%-52s %10s %10s %7s\n' "instructions per packet (summary lines)" "plain" "lua" "ratio"
irow() { # legend, capture, dissector options
    local plain lua
    plain=$(per_packet "$2" "--plain")
    lua=$(per_packet "$2" "$3")
    printf '%-52s %10d %10d %6.2fx\n' "$1" "$plain" "$lua" "$(echo "$lua $plain" | awk '{print $1 / $2}')"
}
irow "frames on its port" "$WORK/frames.pcap" "-o velunor.port:$PORT $HEURISTIC"
irow "frames found by the heuristic" "$WORK/frames.pcap" "-o velunor.port:0 $HEURISTIC"
irow "bad checksums the heuristic lets go" "$WORK/badsum.pcap" "$HEURISTIC"
