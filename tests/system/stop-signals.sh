#!/bin/sh
# velunor-host stopped by SIGINT, then hit by further SIGINT and SIGTERM while it is already stopping:
# every run still ends with its exit line, status 0 and exit status 0. 50 runs, the further signals spread
# over the stop (0 to 63 ms after the first, one or two of them).
#   stop-signals.sh BIN_DIR
bin=$1
. "$(dirname "$0")/free-port.sh"
work=$(mktemp -d /tmp/velunor-signals.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
i=0
while [ $i -lt 50 ]; do
    out="$work/run$i.jsonl"
    port=$(free_port) || { echo "no free port"; exit 1; }
    "$bin/velunor-host" --jsonl --simulate --rate 2000 --index 0 --index 1 --index 2 --port "$port" \
        --duration 60 >"$out" 2>"$work/err$i" &
    pid=$!
    waited=0
    until grep -q '"event":"ready"' "$out" 2>/dev/null; do
        sleep 0.02
        waited=$((waited + 1))
        if [ $waited -gt 1000 ]; then
            echo "run $i: no ready line"
            kill -KILL $pid
            exit 1
        fi
    done
    sleep 0.1
    kill -INT $pid
    # The stop takes some tens of milliseconds (the simulated vehicle's sender wakes every 50 ms at most):
    # the further signals land all over it.
    sleep "$(printf '0.%03d' $((i * 7 % 70)))"
    if [ $((i % 2)) -eq 0 ]; then second=TERM; else second=INT; fi
    kill -$second $pid 2>/dev/null
    if [ $((i % 3)) -eq 0 ]; then
        kill -INT $pid 2>/dev/null
    fi
    wait $pid
    status=$?
    last=$(tail -n 1 "$out")
    case "$last" in
        *'"event":"exit"'*'"status":0'*) ;;
        *)
            echo "run $i: the last line is not an exit line with status 0: $last"
            failures=$((failures + 1))
            ;;
    esac
    if [ $status -ne 0 ]; then
        echo "run $i: exit status $status"
        failures=$((failures + 1))
    fi
    i=$((i + 1))
done
if [ $failures -ne 0 ]; then
    echo "$failures failure(s) in 50 runs"
    exit 1
fi
echo "50 runs, 50 exit lines"
