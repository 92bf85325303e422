#!/bin/sh
# velunor-host's status line on a terminal of 80 and of 40 columns (a tmux window of that size): while the
# run goes on it is the one row on the screen, shorter than the width (a line as wide as the terminal
# wraps), and once the run ends no row of it is left.
#   status-line.sh BIN_DIR [RUNNER] PROGRAM      e.g. status-line.sh build/linux/bin velunor-host
#                                                      status-line.sh build/windows/bin wine velunor-host.exe
bin=$1
shift
. "$(dirname "$0")/free-port.sh"
if ! command -v tmux >/dev/null 2>&1; then
    echo "no tmux: the status line cannot be looked at"
    exit 0
fi
work=$(mktemp -d /tmp/velunor-status.XXXXXX)
socket="velunor-status-$$"
trap 'tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$work"' EXIT
export VELUNOR_STATE_DIR="$work/state"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
command="cd '$bin' && $*"
for columns in 80 40; do
    # The window's command gets the environment of the tmux server, which this script starts.
    tmux -L "$socket" -f /dev/null new-session -d -x $columns -y 30 \
        "$command --port $(free_port) --simulate --quiet --duration 4 --health-interval 300; echo RUN-ENDED; sleep 60"
    sleep 3
    tmux -L "$socket" capture-pane -p >"$work/mid"
    rows=$(grep -c . "$work/mid")
    [ "$rows" -eq 1 ] || fail "$columns columns: $rows rows while running, not the status line alone: $(cat "$work/mid")"
    grep -q '^status .*frames/s' "$work/mid" || fail "$columns columns: no status line: $(cat "$work/mid")"
    width=$(grep . "$work/mid" | awk '{ print length($0) }' | sort -n | tail -n 1)
    [ "${width:-0}" -lt $columns ] || fail "$columns columns: a status row of $width characters"
    n=0
    until tmux -L "$socket" capture-pane -p | grep -q RUN-ENDED; do
        sleep 0.1
        n=$((n + 1))
        [ $n -gt 200 ] && break
    done
    tmux -L "$socket" capture-pane -p >"$work/end"
    grep -q '^summary ' "$work/end" || fail "$columns columns: no summary: $(cat "$work/end")"
    ! grep -q 'frames/s' "$work/end" || fail "$columns columns: a stale status row: $(cat "$work/end")"
    tmux -L "$socket" kill-server
done
if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "the status line fits 80 and 40 columns and leaves no row behind"
