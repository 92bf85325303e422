#!/bin/sh
# Fails, naming the files, when a C++ source of the tree is not as the tree's .clang-format writes it
# (includes sorted within each block).   tests/format.sh ROOT
set -u
root=${1:-.}
cd "$root" || exit 2
command -v clang-format >/dev/null 2>&1 || { echo "format: clang-format is not installed"; exit 2; }
bad=$(git ls-files '*.cpp' '*.h' | while read -r file; do
    clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || echo "$file"
done)
if [ -n "$bad" ]; then
    echo "format: not as .clang-format writes them (clang-format -i FILE):"
    echo "$bad"
    exit 1
fi
echo "format: every C++ source is as .clang-format writes it"
