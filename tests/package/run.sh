#!/bin/sh
# Installs a build into a fresh prefix, then builds and runs the outside host project against it.
#   run.sh BUILD_DIR SOURCE_DIR
set -eu
build=$1
source=$2
work=$(mktemp -d /tmp/velunor-package.XXXXXX)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$source/tests/package/host" -B "$work/host" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/host" >/dev/null
"$work/host/package_host"

# The installed Wireshark dissector: present, and loaded by tshark from a personal plugin folder.
plugin="$work/prefix/lib/wireshark/plugins/velunor.lua"
[ -f "$plugin" ] || { echo "the dissector is not installed at $plugin" >&2; exit 1; }
if command -v tshark >/dev/null 2>&1; then
    mkdir -p "$work/home/.local/lib/wireshark"
    ln -s "$work/prefix/lib/wireshark/plugins" "$work/home/.local/lib/wireshark/plugins"
    HOME="$work/home" tshark -G protocols 2>/dev/null | grep -q "	velunor$" ||
        { echo "tshark does not load the installed dissector" >&2; exit 1; }
fi
