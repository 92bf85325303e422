#!/bin/sh
# velunor-host with a module whose Shutdown never returns: after SIGINT the stop hangs, a second SIGINT
# gives it 5 s more, then the tool ends on its own with exit status 3 and says why on stderr.
#   stop-hangs.sh BIN_DIR MODULE
bin=$1
module=$2
. "$(dirname "$0")/free-port.sh"
port=$(free_port) || { echo "no free port"; exit 1; }
work=$(mktemp -d /tmp/velunor-hang.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$bin/velunor-host" --jsonl --module "$module" --port "$port" --duration 120 >"$work/out" 2>"$work/err" &
pid=$!
waited=0
until grep -q '"event":"ready"' "$work/out" 2>/dev/null; do
    sleep 0.05
    waited=$((waited + 1))
    if [ $waited -gt 400 ]; then
        echo "no ready line"
        kill -KILL $pid
        exit 1
    fi
done
kill -INT $pid
sleep 0.5
kill -0 $pid 2>/dev/null || { echo "the stop did not hang: the test module's Shutdown returned"; exit 1; }
kill -INT $pid
# 5 s of grace after the second request; 30 s is a bound for a tool that never ends.
waited=0
while kill -0 $pid 2>/dev/null; do
    sleep 0.1
    waited=$((waited + 1))
    if [ $waited -gt 300 ]; then
        echo "velunor-host did not end within 30 s of the second SIGINT"
        kill -KILL $pid
        exit 1
    fi
done
wait $pid
status=$?
if [ $status -ne 3 ]; then
    echo "exit status $status, not 3"
    cat "$work/err"
    exit 1
fi
if ! grep -q 'did not finish within 5 s of a further stop request' "$work/err"; then
    echo "stderr does not say why the tool ended:"
    cat "$work/err"
    exit 1
fi
echo "a hanging stop ended with exit status 3 and its reason on stderr"
