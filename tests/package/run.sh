#!/bin/sh
# Installs a Linux build into a fresh prefix and uses it from outside, as a host writer would: the
# example host built once through the CMake package and once through pkg-config, the hand-written host
# (tests/package/raw-host, also pulling without a table) and the C host (tests/package/c-host), each
# receiving records and live values from the installed vehicle simulator; and the installed dissector,
# loaded by tshark.
#   run.sh BUILD_DIR SOURCE_DIR
set -eu
. "$(dirname "$0")/common.sh"
open_work "$1" "$2" package
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:[A-Z]*=//p' "$build/CMakeCache.txt")
module="$prefix/$libdir/libVelunorVC.so"
vehicle="$prefix/bin/velunor-vehicle"

cmake -S "$source/examples/library-host" -B "$work/cmake" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake" >/dev/null
run_host "example (CMake)" "$work/cmake/velunor-example-host $module 3" "$vehicle"
# The module the package names (VelunorVC_MODULE, the `module` variable) is the file of its SONAME, which
# a runtime-only install has too, and the host library gives the version of the installed headers.
soname="$prefix/$libdir/libVelunorVC.so.2"
run_host "example (CMake, its default module)" "$work/cmake/velunor-example-host - 3" "$vehicle"
grep -qx "module $soname, version 2.0" "$work/example--CMake--its-default-module-.log" ||
    { echo "VelunorVC_MODULE does not name $soname" >&2; exit 1; }
# Stored settings that the module cannot fully take (an address longer than its buffer) are said.
port=$(free_port)
printf 'REGEDIT4\n\n[HKEY_USERS\\.DEFAULT\\SOFTWARE\\NORVECK\\5817\\Velunor]\n"Address"="127.000.000.001.0"\n"Port"=dword:%08x\n' \
    "$port" >"$work/long-address.reg"
VELUNOR_REGISTRY="$work/long-address.reg" timeout 2 "$work/cmake/velunor-example-host" - >/dev/null 2>"$work/settings.err" || true
grep -q "warning: the module's settings are not what was meant: settings file $work/long-address.reg" "$work/settings.err" ||
    { cat "$work/settings.err" >&2; echo "settings the module cannot take are not said" >&2; exit 1; }
version=$(sed -n 's/^#define VELUNOR_VERSION_\(MAJOR\|MINOR\|PATCH\) //p' "$prefix/include/velunor/VelunorVC.h" | paste -sd.)
grep -qx "host library $version" "$work/example--CMake--its-default-module-.log" ||
    { echo "the host library does not give the headers' version $version" >&2; exit 1; }

mkdir -p "$work/pc"
# A prefix outside the loader's folders: the program is told where the libraries are, as any program
# built against it would be.
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" LDFLAGS="-Wl,-rpath,$prefix/$libdir" \
    make -s -C "$work/pc" -f "$source/examples/library-host/Makefile" >/dev/null
pc_module=$(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --variable=module velunor-host)
[ "$(realpath -s "$pc_module")" = "$soname" ] || { echo "pkg-config's module is $pc_module, not $soname" >&2; exit 1; }
run_host "example (pkg-config)" "$work/pc/velunor-example-host $pc_module 3" "$vehicle"

cmake -S "$source/tests/package/raw-host" -B "$work/raw" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/raw" >/dev/null
run_host "hand-written host (CMake)" "$work/raw/raw_host $module" "$vehicle"
# A host in C, under the strictest warnings a host may build with: the live values through the table's C
# face in the host library.
mkdir -p "$work/c"
# shellcheck disable=SC2046
cc -std=c11 -Wall -Wextra -Wpedantic -Wconversion -Werror -o "$work/c/c_host" "$source/tests/package/c-host/main.c" \
    $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs velunor-posix velunor-host) -ldl \
    -Wl,-rpath,"$prefix/$libdir"
run_host "C host (pkg-config)" "$work/c/c_host $module" "$vehicle"
run_host "hand-written host, pull without a parameter table" "$work/raw/raw_host $module pull" "$vehicle" native nolive
# shellcheck disable=SC2046
g++ -std=c++17 -o "$work/raw/raw_host_pc" "$source/tests/package/raw-host/main.cpp" \
    $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs velunor-posix) -ldl \
    -Wl,-rpath,"$prefix/$libdir"
run_host "hand-written host (pkg-config)" "$work/raw/raw_host_pc $module" "$vehicle"

# The installed Wireshark dissector: where the build put it, and loaded by tshark from a personal plugin
# folder that points there, with no copy installed on the machine beside it.
plugins=$(sed -n 's/^VELUNOR_WIRESHARK_PLUGIN_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -f "$prefix/$plugins/velunor.lua" ] || { echo "the dissector is not installed in $prefix/$plugins" >&2; exit 1; }
if command -v tshark >/dev/null 2>&1; then
    dissector_loads "$prefix/$plugins" "installed in $plugins" ||
        { echo "tshark does not load the installed dissector" >&2; exit 1; }
fi
