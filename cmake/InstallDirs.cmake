# Where an installation puts things: the GNU folders, with Debian's multiarch library folder
# (lib/x86_64-linux-gnu) under any prefix, so that a tree installed to /usr, /usr/local or a package
# has its libraries where the system's loader and Wireshark look. Included right after project().
# Chosen once per build folder (also one that an older build left at "lib"); a later
# -DCMAKE_INSTALL_LIBDIR=... stands.
if(NOT WIN32 AND CMAKE_LIBRARY_ARCHITECTURE AND NOT VELUNOR_LIBDIR_CHOSEN)
  if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} OR "$CACHE{CMAKE_INSTALL_LIBDIR}" STREQUAL "lib")
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)" FORCE)
  endif()
  set(VELUNOR_LIBDIR_CHOSEN ON CACHE INTERNAL "")
endif()
# The Debian package's name, which its documentation folder must carry.
set(VELUNOR_PACKAGE_NAME velunorvc)
if(NOT "$CACHE{CMAKE_INSTALL_DOCDIR}")
  set(CMAKE_INSTALL_DOCDIR share/doc/${VELUNOR_PACKAGE_NAME})
endif()
include(GNUInstallDirs)
# Installed libraries find each other beside themselves, installed tools in the library folder, whatever
# the prefix (the tests run the tools from a scratch prefix and from an unpacked package).
file(RELATIVE_PATH VELUNOR_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set(CMAKE_INSTALL_RPATH "$ORIGIN:$ORIGIN/${VELUNOR_BIN_TO_LIB}")
# What is built to be installed is built hardened, as Debian builds its own packages.
include(${CMAKE_CURRENT_LIST_DIR}/package/Hardening.cmake)
