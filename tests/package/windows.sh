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

# -static: a Windows machine has no mingw runtime, as for the package's own programs. The toolchain is the
# one the package carries: the package's prefix is a root of its own, so no path is given.
toolchain="$prefix/lib/cmake/VelunorVC/mingw-i686.cmake"
[ -f "$toolchain" ] || { echo "the package carries no toolchain file" >&2; exit 1; }
cmake -S "$source/examples/library-host" -B "$work/cmake" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null
cmake --build "$work/cmake" >/dev/null
run_host "example (CMake, Wine)" "wine $work/cmake/velunor-example-host.exe $module 3" "$vehicle" wine

# A user's own toolchain that searches packages in its root only finds the package through VelunorVC_DIR.
printf '%s\n' 'set(CMAKE_SYSTEM_NAME Windows)' 'set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)' \
    'set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)' 'set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)' \
    'set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)' 'set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)' \
    'set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)' 'set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)' \
    >"$work/user-toolchain.cmake"
cmake -S "$source/examples/library-host" -B "$work/user" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/user-toolchain.cmake" \
    -DVelunorVC_DIR="$prefix/lib/cmake/VelunorVC" -DCMAKE_EXE_LINKER_FLAGS=-static >/dev/null ||
    { echo "find_package fails under a user's toolchain with VelunorVC_DIR" >&2; exit 1; }
cmake --build "$work/user" >/dev/null

# Copied with its DLLs to a folder of its own, with nothing on the search path: the example finds the
# module beside itself, and a module that cannot be loaded is said in words, not by its number alone.
mkdir -p "$work/copied"
cp "$work/user/velunor-example-host.exe" "$prefix/bin/VelunorHost.dll" "$prefix/bin/Brennik.dll" \
    "$prefix/bin/VelunorVC.dll" "$work/copied/"
copied_log="$work/example--copied--its-default-module--Wine-.log"
run_host "example (copied, its default module, Wine)" \
    "env WINEPATH= wine $work/copied/velunor-example-host.exe - 3" "$vehicle" wine
grep -qi 'copied.VelunorVC.dll, version' "$copied_log" ||
    { cat "$copied_log" >&2; echo "the copied example did not take the module beside it" >&2; exit 1; }
if WINEPATH= wine "$work/copied/velunor-example-host.exe" 'C:\nowhere\VelunorVC.dll' 3 >"$work/missing.log" 2>&1; then
    echo "the copied example ran without a module" >&2
    exit 1
fi
grep -Eq 'error [0-9]+ \([A-Za-z]' "$work/missing.log" ||
    { cat "$work/missing.log" >&2; echo "a module that cannot be loaded is said by its number alone" >&2; exit 1; }
echo "copied example: takes the module beside it; without one: $(grep -o 'error [0-9]* (.*' "$work/missing.log")"

mkdir -p "$work/pc"
PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig" CXX=i686-w64-mingw32-g++-posix LDFLAGS=-static \
    make -s -C "$work/pc" -f "$source/examples/library-host/Makefile" OUT=velunor-example-host.exe >/dev/null
run_host "example (pkg-config, Wine)" "wine $work/pc/velunor-example-host.exe $module 3" "$vehicle" wine
