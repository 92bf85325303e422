#!/bin/sh
# Makes the Debian packages of a Linux build and checks them as Debian and a user would: lintian finds no
# error; unpacked into a scratch root, the libraries carry versioned SONAMEs, the binaries are stripped
# and their debug symbols are in the -dbgsym package, the man pages and the bash completion cover every
# option of each tool, the dissector sits where the installed Wireshark looks, and the tools and the
# example host run from there.
#   deb.sh BUILD_DIR SOURCE_DIR
set -eu
. "$(dirname "$0")/common.sh"
open_work "$1" "$2" deb
fail() {
    echo "deb: $*" >&2
    exit 1
}

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/packages" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$work"/packages/velunorvc_*.deb)
dbgsym=$(ls "$work"/packages/velunorvc-dbgsym_*.ddeb)
lintian --pedantic --display-info --fail-on error "$deb" "$dbgsym" >"$work/lintian.log" 2>&1 ||
    { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
# Built as Debian builds its packages: fortified, bound at load, relro, stack protection. Debian builds
# with gcc; clang's code, built with the same flags, calls none of glibc's checked functions, which
# lintian takes for no fortification.
hardening=': hardening-'
if grep -q '^CMAKE_CXX_COMPILER:.*clang' "$build/CMakeCache.txt"; then
    hardening=': hardening-no-\(bindnow\|relro\|pie\)'
fi
if grep -e "$hardening" "$work/lintian.log" >&2; then
    fail "lintian finds binaries built without Debian's hardening"
fi
echo "lintian --pedantic: no error, no hardening tag ($(grep -c '^W:' "$work/lintian.log") warnings)"

root="$work/root"
dpkg -x "$deb" "$root"
dpkg -x "$dbgsym" "$work/dbgsym"
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
for lib in libVelunorVC libBrennik libvelunor_posix libVelunorHost; do
    readelf -d "$root/usr/$libdir/$lib.so.2.0.0" | grep -q "Library soname: \[$lib.so.2\]" ||
        fail "$lib has no versioned SONAME"
done
for binary in "$root"/usr/bin/* "$root/usr/$libdir"/lib*.so.2.0.0; do
    if readelf -S "$binary" | grep -q -e '\.debug_info' -e '\.symtab'; then
        fail "$binary is not stripped"
    fi
    id=$(readelf -n "$binary" | sed -n 's/.*Build ID: \(..\)\(.*\)/\1\/\2/p')
    [ -f "$work/dbgsym/usr/lib/debug/.build-id/$id.debug" ] || fail "no debug symbols of $binary in the -dbgsym package"
done
# The host tool reads no capture: it must not pull libpcap in.
if readelf -d "$root/usr/bin/velunor-host" | grep -q 'NEEDED.*libpcap'; then
    fail "velunor-host links libpcap"
fi
echo "binaries: stripped, versioned SONAMEs, debug symbols in $(basename "$dbgsym")"

for tool in velunor-host velunor-vehicle velunor-records; do
    options=$("$root/usr/bin/$tool" --help | sed -n 's/^  \(-[A-Za-z0-9],\)\{0,1\}\(--[A-Za-z0-9-]*\).*/\2/p')
    page=$(MANPATH="$root/usr/share/man" MANWIDTH=200 man -P cat "$tool" 2>/dev/null) || fail "man $tool fails"
    offered=$(bash -c '. "$1"; COMP_WORDS=("$2" --); COMP_CWORD=1; "_$(printf %s "$2" | tr - _)"
                       printf "%s\n" "${COMPREPLY[@]}"' sh "$root/usr/share/bash-completion/completions/$tool" "$tool")
    for option in $options; do
        printf '%s\n' "$page" | grep -q -e "$option" || fail "man $tool does not show $option"
        printf '%s\n' "$offered" | grep -qx -e "$option" || fail "the completion of $tool does not offer $option"
    done
    echo "$tool: man page and completion show its $(printf '%s\n' "$options" | wc -l) options"
done

# After an option that takes a value the completion offers no file names (a port, a duration, an
# address), and after --parameters the words it takes.
complete_after() { # TOOL WORD...
    bash -c '. "$1"; shift; COMP_WORDS=("$@" ""); COMP_CWORD=$#; "_$(printf %s "$1" | tr - _)" 2>/dev/null
             printf "%s\n" "${COMPREPLY[@]}"' sh "$root/usr/share/bash-completion/completions/$1" "$@"
}
for option in -p --port -d --duration --web; do
    [ -z "$(complete_after velunor-host "$option")" ] || fail "the completion offers file names after velunor-host $option"
done
# The words are those the man page lists: "WHICH: every (the default), changes or none".
page_words=$(MANPATH="$root/usr/share/man" MANWIDTH=200 man -P cat velunor-host 2>/dev/null |
    awk '{ for (i = 1; i <= NF; i++) {
               if ($i == "WHICH:") { on = 1; continue }
               if (!on) continue
               word = $i; sub(/,$/, "", word)
               if (word == "(the" || word == "default)") continue
               if (word == "or") { last = 1; continue }
               printf "%s ", word
               if (last) exit
           } }')
offered_words=$(complete_after velunor-host --parameters | tr '\n' ' ')
[ -n "$page_words" ] || fail "man velunor-host does not list the words of --parameters"
[ "$offered_words" = "$page_words" ] ||
    fail "the completion offers '$offered_words' after --parameters, the man page lists '$page_words'"

# Each man page says its environment, exit status and where to look further; velunor-records' synopsis
# names the file it reads.
for tool in velunor-host velunor-vehicle velunor-records; do
    page=$(MANPATH="$root/usr/share/man" MANWIDTH=200 man -P cat "$tool" 2>/dev/null)
    for section in ENVIRONMENT "EXIT STATUS" "SEE ALSO"; do
        printf '%s\n' "$page" | grep -qx "$section" || fail "man $tool has no $section"
    done
done
MANPATH="$root/usr/share/man" MANWIDTH=200 man -P cat velunor-records 2>/dev/null | grep -A1 -x SYNOPSIS |
    grep -q "velunor-records FILE" || fail "man velunor-records' synopsis leaves out FILE"
MANPATH="$root/usr/share/man" MANWIDTH=200 man -P cat velunor-host 2>/dev/null | grep -q VELUNOR_STATE_DIR ||
    fail "man velunor-host does not name VELUNOR_STATE_DIR"

# The copyright file names every work the binaries bundle, each licence with its text, and the README's
# links lead to files that the package holds.
doc="$root/usr/share/doc/velunorvc"
for work_name in CLI11 Chart.js Boost.Beast; do
    grep -q "$work_name" "$doc/copyright" || fail "the copyright file does not name $work_name"
done
for licence in $(sed -n 's/^License: \([A-Za-z0-9.-]*\)$/\1/p' "$doc/copyright" | sort -u); do
    # The text: a paragraph of its own that begins with the licence's name.
    [ "$licence" = proprietary ] ||
        awk -v first="License: $licence" 'previous == "" && $0 == first { found = 1 } { previous = $0 }
                                          END { exit !found }' "$doc/copyright" ||
        fail "the copyright file gives no text of $licence"
done
for link in $(grep -o '](\([^)#:]*\))' "$doc/README.md" | sed 's/^](\(.*\))$/\1/' | sort -u); do
    [ -e "$doc/$link" ] || fail "the installed README links to $link, which the package lacks"
done
echo "papers: man pages with ENVIRONMENT, EXIT STATUS and SEE ALSO; copyright names every bundled work; README's links hold"

# The dissector, in the folder where the installed Wireshark looks for global Lua plugins; tshark loads
# it from there (through a personal plugin folder that points into the scratch root), with no copy
# installed on the machine beside it.
if command -v tshark >/dev/null 2>&1; then
    global=$(tshark -G folders 2>/dev/null | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
    [ -f "$root$global/velunor.lua" ] || fail "the dissector is not in $global"
    dissector_loads "$root$global" "in $global" || fail "tshark does not load the dissector"
fi

# The tools and the example host, run from the unpacked package.
module="$root/usr/$libdir/libVelunorVC.so"
port=$(free_port)
"$root/usr/bin/velunor-host" --simulate --port "$port" --count 2 --quiet >"$work/host.log" 2>&1 ||
    { cat "$work/host.log" >&2; fail "velunor-host (its default module: the installed one) fails from the package"; }
cmake -S "$source/examples/library-host" -B "$work/example" -G Ninja -DCMAKE_PREFIX_PATH="$root/usr" >/dev/null
cmake --build "$work/example" >/dev/null
run_host "example (from the package)" "$work/example/velunor-example-host $module 3" "$root/usr/bin/velunor-vehicle"
