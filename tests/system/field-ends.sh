#!/bin/sh
# velunor-host's ends as a shell meets them: SIGTERM, SIGKILL and `| head -1` leave the stored settings as
# they were and no file behind; a standard output that nobody reads cannot hold the way out (after a second
# request the tool ends within its 5 s, with exit status 3); a slow reader loses no line; --duration runs
# from ready, not from the start (the status line has a script of its own: status-line.sh).
#   field-ends.sh BIN_DIR SLOW_MODULE
bin=$1
module=$2
. "$(dirname "$0")/free-port.sh"
work=$(mktemp -d /tmp/velunor-field.XXXXXX)
cleanup() {
    [ -n "${reader:-}" ] && kill "$reader" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# The run's own files go to folders of the test's own, so that "nothing left behind" can be looked at.
export TMPDIR="$work/tmp" VELUNOR_STATE_DIR="$work/state" VELUNOR_REGISTRY="$work/stored.reg"
mkdir -p "$TMPDIR" "$VELUNOR_STATE_DIR"
printf 'REGEDIT4\r\n\r\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor]\r\n"Address"="127.0.0.1"\r\n"Port"=dword:00000c1c\r\n' \
    >"$work/stored.reg"
cp "$work/stored.reg" "$work/stored.orig"
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
# wait_for FILE TEXT: until the file holds the text, 20 s at most.
wait_for() {
    n=0
    until grep -q "$2" "$1" 2>/dev/null; do
        sleep 0.05
        n=$((n + 1))
        [ $n -gt 400 ] && return 1
    done
    return 0
}
# Nothing of the run is left: no settings file, no journal, the stored settings untouched.
expect_nothing_left() {
    [ -z "$(ls -A "$TMPDIR")" ] || fail "$1: left behind in TMPDIR: $(ls -A "$TMPDIR")"
    [ -z "$(ls -A "$VELUNOR_STATE_DIR")" ] || fail "$1: a journal left behind: $(ls -A "$VELUNOR_STATE_DIR")"
    cmp -s "$work/stored.reg" "$work/stored.orig" || fail "$1: the stored settings changed"
}

# SIGTERM and SIGKILL once the run is under way.
for signal in TERM KILL; do
    # Gone before the start, so that the wait below cannot read the line of the run before: the shell
    # empties the file only once the new run is forked, maybe after the wait has looked.
    rm -f "$work/out"
    "$bin/velunor-host" --port "$(free_port)" --simulate --jsonl >"$work/out" 2>"$work/err" &
    pid=$!
    wait_for "$work/out" '"event":"ready"' || fail "$signal: no ready line"
    sleep 0.3
    kill -$signal $pid
    wait $pid
    status=$?
    if [ $signal = TERM ]; then
        [ $status -eq 0 ] || fail "TERM: exit status $status"
        tail -n 1 "$work/out" | grep -q '"event":"exit"' || fail "TERM: no exit line"
    else
        [ $status -eq 137 ] || fail "KILL: exit status $status"
    fi
    expect_nothing_left "$signal"
done

# The reader goes away after one line: the tool ends quietly (a closed pipe is the reader's choice) with a
# status that is not 0.
{ "$bin/velunor-host" --port "$(free_port)" --simulate --jsonl 2>"$work/err"; echo $? >"$work/status"; } |
    head -n 1 >"$work/out"
grep -q '"event"' "$work/out" || fail "head -1: no line"
[ "$(cat "$work/status")" = 4 ] || fail "head -1: exit status $(cat "$work/status"), not 4"
[ ! -s "$work/err" ] || fail "head -1: something on stderr: $(cat "$work/err")"
expect_nothing_left "head -1"

# A standard output that nobody reads: the first SIGINT's stop hangs on it, the second gives it 5 s.
if [ -n "${VELUNOR_TEST_THREAD_SANITIZER:-}" ]; then
    echo "stuck output: not tried under ThreadSanitizer, which holds the signals of a blocked thread"
else
    rm -f "$work/pid" "$work/status"
    {
        sh -c 'echo $$ >"$1/pid"; exec "$2/velunor-host" --port "$3" --jsonl --simulate --rate 2000 2>"$1/err"' \
            sh "$work" "$bin" "$(free_port)"
        echo $? >"$work/status"
    } | sleep 120 &
    reader=$!
    wait_for "$work/pid" . || fail "stuck output: no pid"
    pid=$(cat "$work/pid")
    sleep 1.5 # the pipe fills
    kill -INT "$pid"
    sleep 0.5
    kill -INT "$pid"
    n=0
    while kill -0 "$pid" 2>/dev/null; do
        sleep 0.1
        n=$((n + 1))
        if [ $n -gt 90 ]; then
            fail "stuck output: still running 9 s after the second SIGINT"
            kill -KILL "$pid"
            break
        fi
    done
    wait_for "$work/status" . || fail "stuck output: no exit status"
    [ "$(cat "$work/status")" = 3 ] || fail "stuck output: exit status $(cat "$work/status"), not 3"
    grep -q 'ending without it (exit status 3' "$work/err" || fail "stuck output: stderr does not say why"
    kill "$reader" 2>/dev/null
    reader=
    expect_nothing_left "stuck output"
fi

# A reader that takes nothing for 2 s, and SIGTERM while the output is full: once it reads, every line is
# whole, every record line is there and every parameters update is either there or counted as dropped, and
# the exit line comes last.
rm -f "$work/pid"
{
    sh -c 'echo $$ >"$1/pid"; exec "$2/velunor-host" --port "$3" --jsonl --simulate --rate 50000 2>"$1/err"' \
        sh "$work" "$bin" "$(free_port)"
} | {
    sleep 2
    cat
} >"$work/out" &
reader=$!
wait_for "$work/pid" . || fail "slow reader: no pid"
sleep 1.5
kill -TERM "$(cat "$work/pid")"
wait "$reader"
reader=
exit_line=$(tail -n 1 "$work/out")
field() { echo "$exit_line" | sed -n "s/.*\"$1\":\([0-9]*\).*/\1/p"; }
case "$exit_line" in
    *'"event":"exit"'*) ;;
    *) fail "slow reader: the last line is no exit line: $exit_line" ;;
esac
broken=$(grep -cv '^{"event":".*"}$' "$work/out")
[ "$broken" -eq 0 ] || fail "slow reader: $broken line(s) not whole"
records=$(grep -c '"event":"record"' "$work/out")
[ "$records" -gt 0 ] && [ "$records" = "$(field records)" ] ||
    fail "slow reader: $records record line(s), the exit line says $(field records)"
shown=$(grep -c '"event":"parameters"' "$work/out")
[ $((shown + $(field parameter_drops))) = "$(field parameters)" ] ||
    fail "slow reader: $shown parameters line(s) and $(field parameter_drops) dropped of $(field parameters)"

# A start that takes 1.5 s (the test module's Startup) does not eat a --duration of 1 s.
started=$(date +%s%N)
VELUNOR_TEST_STARTUP_MS=1500 VELUNOR_TEST_SHUTDOWN_RETURNS=1 "$bin/velunor-host" --module "$module" \
    --port "$(free_port)" --jsonl --duration 1 >"$work/out" 2>"$work/err"
elapsed=$((($(date +%s%N) - started) / 1000000))
[ $elapsed -ge 2400 ] || fail "--duration 1 after a 1.5 s start ended after $elapsed ms"

if [ $failures -ne 0 ]; then
    echo "$failures failure(s)"
    exit 1
fi
echo "SIGTERM, SIGKILL, head -1, a stuck output and a slow reader end as they should; --duration runs from ready"
