#!/bin/sh
# Fails when a source folder includes one above it, or a folder above platform/ asks for the system. Layers, lowest first; every folder may use platform/afx.
#   tests/layers.sh ROOT
set -u
root=${1:-.}
layers="platform support link sensors module tools"
status=0
rank() {
    i=0
    for l in $layers; do
        [ "$l" = "$1" ] && { echo $i; return; }
        i=$((i + 1))
    done
    echo -1
}
for from in $layers; do
    from_rank=$(rank "$from")
    for file in $(find "$root/$from" -name '*.h' -o -name '*.cpp' 2>/dev/null | grep -v '/build'); do
        for target in $(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z]*\)\/.*/\1/p' "$file" | sort -u); do
            to_rank=$(rank "$target")
            if [ "$to_rank" -gt "$from_rank" ]; then
                echo "layering: ${file#"$root"/} includes $target/ (above $from/)"
                status=1
            fi
        done
    done
done
# Only platform/ knows which system it runs on.
for from in support link sensors module tools; do
    for file in $(grep -rl --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|__linux__|__unix__)' "$root/$from" 2>/dev/null); do
        echo "layering: ${file#"$root"/} asks which system it runs on (only platform/ may)"
        status=1
    done
done
[ $status -eq 0 ] && echo "layering: no folder includes one above it, and only platform/ asks for the system"
exit $status
