#!/bin/sh
# tshark with this tree's dissector and no other copy of it. An installed copy (the package puts velunor.lua
# in Wireshark's global Lua plugin folder, which Debian 12's tshark reads whatever WIRESHARK_PLUGIN_DIR
# says) would be the one that decodes, and `-X lua_script:` beside it fails "there cannot be two protocols
# with the same description". So tshark runs in a user and mount namespace of its own, where an empty
# folder covers the global Lua plugin folder (the binary plugins' folder inside it stays), with a fresh
# HOME: no personal plugin or preference is read either.
#   tests/wireshark/tshark-alone.sh [--plain | --plugins DIR] TSHARK-ARGUMENTS...
# --plain: no dissector (tshark's own work, to compare with); --plugins DIR: DIR as the personal Lua plugin
# folder instead of -X lua_script (an installed copy, found as Wireshark finds it). VELUNOR_DISSECTOR names
# another dissector file; VELUNOR_TSHARK_FOLDERS may hold what `tshark -G folders` says, which costs a
# quarter of a second to ask; VELUNOR_TSHARK_WRAPPER is a command put before tshark (valgrind). Where no namespace can be made, tshark runs as it is if it loads no copy of
# its own; if it does, the script exits 77 (skipped), saying why.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
dissector=${VELUNOR_DISSECTOR:-$here/../../tools/wireshark/velunor.lua}
plugins=
case "${1:-}" in
--plain)
    dissector=
    shift
    ;;
--plugins)
    plugins=$2
    dissector=
    shift 2
    ;;
esac
work=$(mktemp -d "${TMPDIR:-/tmp}/tshark-alone.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
mkdir -p "$work/home/.local/lib/wireshark" "$work/lua"
[ -z "$plugins" ] || ln -s "$(cd "$plugins" && pwd)" "$work/home/.local/lib/wireshark/plugins"
HOME=$work/home
export HOME
unset XDG_CONFIG_HOME WIRESHARK_CONFIG_DIR WIRESHARK_PLUGIN_DIR
[ -z "$dissector" ] || set -- -X "lua_script:$dissector" "$@"

if ! unshare -r -m true 2>/dev/null; then
    if tshark -G protocols 2>/dev/null | grep -q "	velunor$"; then
        echo "tshark-alone.sh: skipped: tshark loads a Velunor dissector of its own (an installed copy) and" \
            "no user namespace can be made to hide it (unshare -r -m)" >&2
        exit 77
    fi
    status=0
    # shellcheck disable=SC2086
    ${VELUNOR_TSHARK_WRAPPER:-} tshark "$@" || status=$?
    exit "$status"
fi

folders=${VELUNOR_TSHARK_FOLDERS:-$(tshark -G folders 2>/dev/null)}
global_lua=$(printf '%s\n' "$folders" | sed -n 's/^Global Lua Plugins:[[:space:]]*//p')
global_plugins=$(printf '%s\n' "$folders" | sed -n 's/^Global Plugins:[[:space:]]*//p')
[ -n "$global_lua" ] || { echo "tshark-alone.sh: tshark -G folders names no global Lua plugin folder" >&2; exit 1; }
# The binary plugins' folder, where it lies inside the Lua one, is mounted into the cover first (and the
# cover with what is mounted in it).
inner=
case "$global_plugins" in
"$global_lua"/?*)
    inner=${global_plugins#"$global_lua"/}
    mkdir -p "$work/lua/$inner"
    ;;
esac
status=0
# shellcheck disable=SC2016
unshare -r -m sh -c '
    lua=$1 plugins=$2 cover=$3 inner=$4
    shift 4
    if [ -n "$inner" ] && [ -d "$plugins" ]; then mount --bind "$plugins" "$cover/$inner" || exit 1; fi
    if [ -d "$lua" ]; then mount --rbind "$cover" "$lua" || exit 1; fi
    exec ${VELUNOR_TSHARK_WRAPPER:-} tshark "$@"' tshark-alone "$global_lua" "$global_plugins" "$work/lua" "$inner" "$@" || status=$?
exit "$status"
