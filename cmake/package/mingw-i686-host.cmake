# A toolchain for building a host against this installed package with mingw-w64 (Debian's
# g++-mingw-w64-i686-posix), from Linux: installed beside the package's CMake files.
#   cmake -S app -B build -DCMAKE_TOOLCHAIN_FILE=<prefix>/lib/cmake/VelunorVC/mingw-i686.cmake
# The package's prefix is one of the roots searched, so find_package(VelunorVC) needs no path, and the
# build machine's own packages are never taken.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
# The posix thread model: the win32 model of GCC 12 has no std::thread or std::mutex.
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
get_filename_component(velunor_package_prefix "${CMAKE_CURRENT_LIST_DIR}/../../.." ABSOLUTE)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 ${velunor_package_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
