#!/bin/sh
# Installs the Windows build into a fresh prefix and uses it from outside under Wine, as a host writer
# would: the example host cross-built with mingw-w64 once through the CMake package and once through
# pkg-config, each receiving records and live values from the installed vehicle simulator. Runs in the
# caller's Wine prefix (WINEPREFIX), whose registry holds the module's settings.
#   windows.sh BUILD_DIR SOURCE_DIR
set -eu
. "$(dirname "$0")/common.sh"
open_work "$1" "$2" package-win
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
# The programs find the DLLs of the installed package through Wine's search path.
WINEPATH=$(winepath -w "$prefix/bin" 2>/dev/null)
export WINEPATH
module=$(winepath -w "$prefix/bin/VelunorVC.dll" 2>/dev/null)
vehicle="wine $prefix/bin/velunor-vehicle.exe"

# -static: a Windows machine has no mingw runtime, as for the package's own programs.
cmake -S "$source/examples/library-host" -B "$work/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-i686.cmake" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$work/cmake" >/dev/null
run_host "example (CMake, Wine)" "wine $work/cmake/velunor-example-host.exe $module 3" "$vehicle" wine

mkdir -p "$work/pc"
PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" CXX=i686-w64-mingw32-g++-posix LDFLAGS=-static \
    make -s -C "$work/pc" -f "$source/examples/library-host/Makefile" OUT=velunor-example-host.exe >/dev/null
run_host "example (pkg-config, Wine)" "wine $work/pc/velunor-example-host.exe $module 3" "$vehicle" wine
