#!/usr/bin/env bash
# Fuzzes every target of scripts/fuzz-targets.txt from the fuzz preset's build (built here if missing).
#   scripts/fuzz.sh [--seconds S] [--report FILE] [target ...]
#       each target for S seconds (VELUNOR_FUZZ_SECONDS, 30 by default) on one core: the test suite's step
#   scripts/fuzz.sh --campaign MINUTES [--workers W] [--report FILE] [target ...]
#       each target for MINUTES on W workers (libFuzzer's jobs mode; 8 at most, and at most the cores); the
#       report (docs/fuzz-campaign.md by default) gets a row per target with its executions, coverage and
#       findings and the commit they were made on (the rows of targets not run stay)
# Seeds come from tests/fuzz/corpus/<target>; what a run finds new goes to build/fuzz/corpus/<target>,
# never into the tree; every finding (crash, leak, timeout over 10 s, out of memory) leaves its input in
# build/fuzz/artifacts and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
velunor_ensure_deps

seconds=${VELUNOR_FUZZ_SECONDS:-30}
minutes=""
workers=8
report=""
targets=()
while [ $# -gt 0 ]; do
    case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --campaign) minutes="$2"; shift 2 ;;
    --workers) workers="$2"; shift 2 ;;
    --report) report="$2"; shift 2 ;;
    -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
    -*) echo "error: unknown option $1 (see --help)" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
    esac
done
valid_number() { [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -gt 0 ]; }
if [ -n "$minutes" ]; then
    valid_number "$minutes" || { echo "error: --campaign takes whole minutes above 0" >&2; exit 2; }
    valid_number "$workers" || { echo "error: --workers takes a number above 0" >&2; exit 2; }
    [ "$workers" -gt 8 ] && workers=8
    [ "$workers" -gt "$(nproc)" ] && workers=$(nproc)
    [ -z "$report" ] && report=docs/fuzz-campaign.md
else
    valid_number "$seconds" || { echo "error: --seconds takes a number above 0" >&2; exit 2; }
fi

# The table: name and longest input of each target, in its order.
declare -A max_len
table=()
while read -r name length _; do
    case "$name" in "" | \#*) continue ;; esac
    max_len[$name]=$length
    table+=("$name")
done <scripts/fuzz-targets.txt
if [ ${#targets[@]} -eq 0 ]; then
    targets=("${table[@]}")
fi
for target in "${targets[@]}"; do
    [ -n "${max_len[$target]:-}" ] || { echo "error: $target is not in scripts/fuzz-targets.txt" >&2; exit 2; }
done

dir=build/fuzz
mkdir -p "$dir"
if [ ! -f "$dir/build.ninja" ]; then
    cmake --preset fuzz >/dev/null
fi
cmake --build --preset fuzz -j "${VELUNOR_BUILD_JOBS:-6}" >"$dir/fuzz-build.log" 2>&1 ||
    { tail -n 40 "$dir/fuzz-build.log"; echo "error: the fuzz build failed" >&2; exit 1; }
mkdir -p "$dir/artifacts"
export LSAN_OPTIONS="suppressions=$PWD/tests/fuzz/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

commit=$(git rev-parse --short=12 HEAD)
git diff --quiet HEAD -- . ':!docs' || commit="$commit+"
if [ -n "$minutes" ]; then
    run="$minutes min × $workers"
else
    run="$seconds s × 1"
fi
rows=()
failed=0
# This run's inputs of one kind (oom, timeout, crash): the folder keeps earlier runs' too.
declare -A kind_before=()
new_artifacts() { echo $(( $(compgen -G "${artifacts}$1-*" | wc -l || true) - ${kind_before[$1]} )); }
for target in "${targets[@]}"; do
    log="$dir/fuzz_$target.log"
    artifacts="$dir/artifacts/$target-"
    mkdir -p "$dir/corpus/$target"
    before=$(compgen -G "$artifacts*" | wc -l || true)
    for kind in oom timeout crash; do
        kind_before[$kind]=$(compgen -G "${artifacts}$kind-*" | wc -l || true)
    done
    start="$(find "tests/fuzz/corpus/$target" -type f | wc -l) seeds + $(find "$dir/corpus/$target" -type f | wc -l) kept"
    options=(-max_len="${max_len[$target]}" -timeout=10 -print_final_stats=1 -artifact_prefix="$PWD/$artifacts")
    corpora=("$PWD/$dir/corpus/$target" "$PWD/tests/fuzz/corpus/$target")
    status=0
    if [ -n "$minutes" ]; then
        limit=$((minutes * 60))
        echo "== fuzz: fuzz_$target for $minutes min on $workers workers (logs $dir/jobs/$target)"
        # Jobs mode: one long-lived fuzzer per worker, sharing the corpus folder. (In fork mode every
        # short job starts libFuzzer's rare-feature counts anew, which halved the datagram path's rate.)
        rm -rf "$dir/jobs/$target"
        mkdir -p "$dir/jobs/$target"
        # The fuzzers of a campaign each keep what is new to them, so the kept corpus swells (to thousands
        # of inputs, which every fuzzer then reads again and again): first keep only what adds coverage.
        rm -rf "$dir/corpus/$target.merged"
        mkdir -p "$dir/corpus/$target.merged"
        if "$dir/bin/fuzz_$target" -merge=1 -max_len="${max_len[$target]}" -timeout=10 \
            "$dir/corpus/$target.merged" "${corpora[@]}" >"$dir/jobs/$target/merge.log" 2>&1; then
            rm -rf "$dir/corpus/$target"
            mv "$dir/corpus/$target.merged" "$dir/corpus/$target"
        else
            tail -n 20 "$dir/jobs/$target/merge.log"
            echo "error: fuzz_$target: the corpus merge failed" >&2
            failed=1
            continue
        fi
        start="$(find "tests/fuzz/corpus/$target" -type f | wc -l) seeds + $(find "$dir/corpus/$target" -type f | wc -l) kept"
        started=$(date +%s)
        # The outer limit only ends a fuzzer that does not end itself.
        binary="$PWD/$dir/bin/fuzz_$target"
        (cd "$dir/jobs/$target" && timeout $((limit + 300)) "$binary" -jobs="$workers" \
            -workers="$workers" -max_total_time="$limit" "${options[@]}" "${corpora[@]}") >"$log" 2>&1 || status=$?
        elapsed=$(($(date +%s) - started))
        jobs=("$dir/jobs/$target"/fuzz-*.log)
        executions=$(cat "${jobs[@]}" | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s }')
        # The widest view any one worker reached.
        coverage=$(cat "${jobs[@]}" | sed -nE 's/^#[0-9]+.* cov: ([0-9]+) .*/\1/p' | sort -n | tail -n 1)
        features=$(cat "${jobs[@]}" | sed -nE 's/^#[0-9]+.* ft: ([0-9]+) .*/\1/p' | sort -n | tail -n 1)
        corpus=$(find "$dir/corpus/$target" -type f | wc -l)
        counts="$(new_artifacts oom)/$(new_artifacts timeout)/$(new_artifacts crash)"
        # A worker that ended on a finding says so in its log; its input is an artifact.
        grep -l "^SUMMARY: " "${jobs[@]}" >/dev/null 2>&1 && status=1
    else
        limit=$seconds
        echo "== fuzz: fuzz_$target for $seconds s (log $log)"
        timeout $((limit + 300)) "$dir/bin/fuzz_$target" -max_total_time="$limit" "${options[@]}" \
            "${corpora[@]}" >"$log" 2>&1 || status=$?
    fi
    after=$(compgen -G "$artifacts*" | wc -l || true)
    findings=$((after - before))
    if [ -z "$minutes" ]; then
        executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
        last=$(grep -E '^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE|INITED)' "$log" | tail -n 1 || true)
        coverage=$(sed -nE 's/.* cov: ([0-9]+) .*/\1/p' <<<"$last")
        features=$(sed -nE 's/.* ft: ([0-9]+) .*/\1/p' <<<"$last")
        corpus=$(sed -nE 's/.* corp: ([0-9]+)\/.*/\1/p' <<<"$last")
        counts="-"
        elapsed=$(sed -nE 's/^Done [0-9]+ runs in ([0-9]+) second.*/\1/p' "$log")
    fi
    if [ -z "$executions" ] || [ "$status" -ne 0 ] || [ "$findings" -ne 0 ]; then
        tail -n 40 "$log"
        echo "error: fuzz_$target: exit status $status, $findings findings (inputs in ${artifacts}*)" >&2
        failed=1
    fi
    rate=$(( ${executions:-0} / (${elapsed:-0} > 0 ? ${elapsed:-1} : 1) ))
    echo "   ${executions:-?} executions in ${elapsed:-?} s ($rate/s), coverage $coverage edges, $features features, $findings findings"
    rows+=("| \`fuzz_$target\` | $run | ${max_len[$target]} | $start | ${elapsed:-?} | ${executions:-?} | $rate | $coverage | $features | $corpus | $counts | $findings | $commit | $(date -u +%Y-%m-%dT%H:%MZ) |")
done

if [ -n "$report" ]; then
    # A report that exists keeps the rows of the targets not run now: one target's campaign can be run
    # again on its own. Rows follow the table's order.
    declare -A row_of
    if [ -f "$report" ]; then
        while IFS= read -r line; do
            name=$(sed -nE 's/^\| `fuzz_([a-z0-9_]+)` \|.*/\1/p' <<<"$line")
            [ -n "$name" ] && row_of[$name]=$line
        done <"$report"
    fi
    for row in "${rows[@]}"; do
        row_of[$(sed -nE 's/^\| `fuzz_([a-z0-9_]+)` \|.*/\1/p' <<<"$row")]=$row
    done
    {
        echo "# Fuzzing figures"
        echo
        echo "Written by \`scripts/fuzz.sh --report\` (\`--campaign MINUTES --workers W\` or \`--seconds S\`), a row for each"
        echo "target's last run; do not edit by hand."
        echo
        echo "- run: minutes (or seconds) × fuzzers at once; a campaign is libFuzzer's jobs mode, its fuzzers"
        echo "  sharing one corpus; ASan+UBSan, $(clang --version | head -n 1)"
        echo "- started from: the seeds in tests/fuzz/corpus/<target> and the inputs earlier runs kept in"
        echo "  build/fuzz/corpus/<target>"
        echo "- coverage and features: the most that one fuzzer reached, as libFuzzer counts them"
        echo "- findings: inputs left in build/fuzz/artifacts (crashes, leaks, timeouts over 10 s, out of memory)"
        echo "- commit: the one the row was made on (+: with uncommitted changes outside docs/)"
        echo "- machine: $(nproc) cores, $(uname -sr), shared with other work"
        echo
        echo "| target | run | max_len | started from | seconds | executions | per second | coverage (edges) | features | corpus | oom/timeout/crash | findings | commit | date |"
        echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
        for name in "${table[@]}"; do
            [ -n "${row_of[$name]:-}" ] && echo "${row_of[$name]}"
        done
    } >"$report.new"
    mv "$report.new" "$report"
    echo "== report: $report"
fi
exit $failed
