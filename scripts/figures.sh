# The head of a figures file that a script writes: its title, the command that wrote it, the commit the
# figures were made on and the machine. Sourced by scripts/fuzz.sh and scripts/reliability.sh.
#   velunor_figures_head TITLE COMMAND
velunor_figures_head() {
    local commit
    commit=$(git rev-parse --short=12 HEAD)
    # The figures files themselves live in docs/: a change there does not make the figures another tree's.
    git diff --quiet HEAD -- . ':!docs' || commit="$commit (with uncommitted changes)"
    echo "# $1"
    echo
    echo "Written by \`$2\`; do not edit by hand."
    echo
    echo "- commit: $commit"
    echo "- date: $(date -u +%Y-%m-%dT%H:%MZ)"
    echo "- machine: $(nproc) cores, $(uname -sr); load average $(cut -d' ' -f1-3 /proc/loadavg) when written"
}
