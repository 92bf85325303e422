#!/usr/bin/env bash
# The reliability figures, made by the programs that prove them: the allocation sweep, churn, stress, the
# bad-input table (plain linux build) and a short pass of every fuzz target (scripts/fuzz.sh). Writes
# docs/reliability-figures.md with the commit they were made on, and puts the same figures into
# docs/reliability.md between its figure markers. Fails, writing nothing, when any of them fails.
#   scripts/reliability.sh [--fuzz-seconds S]   (S: per fuzz target, 30 by default)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
velunor_ensure_deps

fuzz_seconds=30
while [ $# -gt 0 ]; do
    case "$1" in
    --fuzz-seconds) fuzz_seconds="$2"; shift 2 ;;
    -h | --help) sed -n '2,6p' "$0"; exit 0 ;;
    *) echo "error: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done

figures=docs/reliability-figures.md
doc=docs/reliability.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "== linux: configure and build"
cmake --preset linux >/dev/null
cmake --build --preset linux -j "${VELUNOR_BUILD_JOBS:-6}" >"$work/build.log" 2>&1 ||
    { tail -n 40 "$work/build.log"; echo "error: the linux build failed" >&2; exit 1; }

# Runs one test program; its figure lines (those that begin with the given words, and the indented lines
# under them) go to the figures.
run() {
    local legend="$1" pattern="$2"
    shift 2
    echo "== $legend: $*"
    if ! "$@" >"$work/out" 2>&1; then
        tail -n 40 "$work/out"
        echo "error: $legend failed: $*" >&2
        exit 1
    fi
    {
        echo "### $legend"
        echo
        echo "\`$*\`"
        echo
        echo '```'
        awk -v pattern="$pattern" '$0 ~ "^(" pattern ")" { shown = 1; print; next }
                                   shown && /^ +[0-9]/ { print; next } { shown = 0 }' "$work/out"
        echo '```'
        echo
    } >>"$work/figures"
    grep -qE "^($pattern)" "$work/out" || { echo "error: $legend printed no figures" >&2; exit 1; }
}

: >"$work/figures"
run "allocation sweep" "allocation sweep:" build/linux/bin/system_AllocationSweepTest
run "churn and stress" "churn:|stress:" build/linux/bin/system_ChurnTest
run "bad input over the socket" "bad input:" build/linux/bin/system_BadInputTest
scripts/fuzz.sh --seconds "$fuzz_seconds" --report "$work/fuzz.md"
{
    echo "### a short fuzz pass"
    echo
    echo "\`scripts/fuzz.sh --seconds $fuzz_seconds\` (ASan+UBSan, one core per target, in turn)"
    echo
    grep -E '^\|' "$work/fuzz.md"
    echo
} >>"$work/figures"

commit=$(git rev-parse --short=12 HEAD)
# The figures files live in docs/: a change there does not make the figures another tree's.
git diff --quiet HEAD -- . ':!docs' || commit="$commit (with uncommitted changes)"
{
    echo "# Reliability figures"
    echo
    echo "Written by \`scripts/reliability.sh --fuzz-seconds $fuzz_seconds\`; do not edit by hand."
    echo
    echo "- commit: $commit"
    echo "- date: $(date -u +%Y-%m-%dT%H:%MZ)"
    echo "- machine: $(nproc) cores, $(uname -sr), shared with other work (load average $(cut -d' ' -f1-3 /proc/loadavg) when written)"
    echo
    cat "$work/figures"
} >"$figures"

# The document quotes the figures between its markers, whole.
begin='<!-- figures: scripts/reliability.sh copies docs/reliability-figures.md here -->'
end='<!-- end of figures -->'
if grep -qF "$begin" "$doc" && grep -qF "$end" "$doc"; then
    awk -v begin="$begin" -v end="$end" -v figures="$figures" '
        $0 == begin { print; while ((getline line < figures) > 0) { if (line !~ /^# /) print line }; skip = 1; next }
        $0 == end { skip = 0 }
        !skip { print }' "$doc" >"$work/doc" && cp "$work/doc" "$doc"
else
    echo "warning: $doc has no figure markers; only $figures was written" >&2
fi
echo "== figures: $figures (quoted in $doc)"
