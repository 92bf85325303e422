#!/bin/sh
# Fails when a source folder includes one above it, a folder other than platform/ and tools/os/ asks for the
# system, a tools/ folder includes one it may not use, or two files include each other.
# Layers, lowest first; every folder may use platform/afx.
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
# Only platform/ (the module's OS layer) and tools/os/ (the tools' own) know which system they run on.
for from in support link sensors module tools; do
    for file in $(grep -rl --include='*.h' --include='*.cpp' -E '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif).*(_WIN32|__linux__|__unix__)' "$root/$from" 2>/dev/null | grep -v "^$root/tools/os/"); do
        echo "layering: ${file#"$root"/} asks which system it runs on (only platform/ and tools/os/ may)"
        status=1
    done
done
# The quoted includes of the sources below a folder, as "file path" pairs.
includes() {
    find "$root/$1" \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | grep -v '/build' | while read -r file; do
        sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file" |
            sed "s|^|${file#"$root"/} |"
    done
}
# tools/: library folders, each with the library folders it may use, and program folders, which may use
# every library folder but no other program folder. A folder in neither list fails, so that a new one
# is given its place.
tool_programs="velunor-host velunor-vehicle velunor-records"
tool_libraries="os settings common capture recordfile simulator hostlib web"
tool_uses() {
    case $1 in
    settings) echo "os" ;;
    recordfile | web) echo "common os" ;;
    hostlib) echo "common os settings" ;;
    simulator) echo "common capture os" ;;
    *) echo "" ;;
    esac
}
contains() {
    for word in $1; do
        [ "$word" = "$2" ] && return 0
    done
    return 1
}
for dir in "$root"/tools/*/; do
    from=$(basename "$dir")
    [ "$from" = wireshark ] && continue # a Lua plug-in, no C++
    if contains "$tool_programs" "$from"; then
        allowed="$tool_libraries $from"
    elif contains "$tool_libraries" "$from"; then
        allowed="$(tool_uses "$from") $from"
    else
        echo "layering: tools/$from/ is neither a library nor a program folder in tests/layers.sh"
        status=1
        continue
    fi
    for pair in $(includes "tools/$from" | grep ' tools/' | tr ' ' '|'); do
        target=${pair#*|tools/}
        target=${target%%/*}
        if ! contains "$allowed" "$target"; then
            kind=library
            contains "$tool_programs" "$target" && kind=program
            echo "layering: ${pair%%|*} includes tools/$target/ (a $kind folder that tools/$from/ may not use)"
            status=1
        fi
    done
done
# No two files include each other: a header and its source count as one file, so that a cycle through
# either is seen.
cycles=$(for from in $layers tests bench; do includes "$from"; done | sed 's/\.\(h\|cpp\) / /; s/\.h$//' |
    sort -u | awk '{ edge[$1 " " $2] = 1 } END { for (e in edge) { split(e, p, " "); if (p[1] < p[2] && edge[p[2] " " p[1]]) print p[1] " " p[2] } }')
if [ -n "$cycles" ]; then
    echo "$cycles" | while read -r a b; do
        echo "layering: $a and $b include each other"
    done
    status=1
fi
[ $status -eq 0 ] && echo "layering: no folder includes one above it, only platform/ and tools/os/ ask for" \
    "the system, the tools' folders use only the libraries they may," \
    "and no two files include each other"
exit $status
