# Installation: the module, its support library stand-in (and on Linux the OS stand-in) with versioned
# SONAMEs, the host library, the public headers, the tools with their man pages and bash completion, the
# Wireshark dissector, the CMake package (find_package(VelunorVC)), the pkg-config files, and the CPack
# packages (TGZ, and on Linux DEB; ZIP for Windows).
include(CMakePackageConfigHelpers)

# The public header's version macros are what a host compiles against; they must name this version.
file(STRINGS ${VELUNOR_ROOT}/include/velunor/VelunorVC.h velunor_version_lines
     REGEX "^#define VELUNOR_VERSION_(MAJOR|MINOR|PATCH) ")
string(REGEX REPLACE "[^;]*_MAJOR ([0-9]+);[^;]*_MINOR ([0-9]+);[^;]*_PATCH ([0-9]+)" "\\1.\\2.\\3"
                     velunor_header_version "${velunor_version_lines}")
if(NOT velunor_header_version VERSION_EQUAL PROJECT_VERSION)
  message(FATAL_ERROR "VelunorVC.h says version ${velunor_header_version}, the project ${PROJECT_VERSION}")
endif()

set(velunor_runtime_targets VelunorVC Brennik)
if(TARGET velunor_posix)
  list(APPEND velunor_runtime_targets velunor_posix)
endif()
if(TARGET VelunorHost)
  list(APPEND velunor_runtime_targets VelunorHost)
endif()
if(NOT WIN32)
  set_target_properties(${velunor_runtime_targets} PROPERTIES VERSION ${PROJECT_VERSION}
                                                              SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

# The public headers: the module's host interface, the support library's parameter table, and on Linux
# the thread-message calls of the OS stand-in.
set(velunor_public_headers ${VELUNOR_ROOT}/include/velunor/VelunorVC.h
                           ${VELUNOR_ROOT}/include/velunor/CriticalParameterTable.h)
if(NOT WIN32)
  list(APPEND velunor_public_headers ${VELUNOR_ROOT}/include/velunor/VelunorPosix.h)
endif()
install(FILES ${velunor_public_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velunor)

# Every installed target carries the folder of those headers.
add_library(VelunorVCHeaders INTERFACE)
target_include_directories(VelunorVCHeaders INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(VelunorVCHeaders PROPERTIES EXPORT_NAME Headers)
foreach(target ${velunor_runtime_targets})
  target_include_directories(${target} INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
endforeach()

install(TARGETS ${velunor_runtime_targets} VelunorVCHeaders EXPORT VelunorVCTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velunor
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
set(velunor_tools velunor-host velunor-vehicle velunor-records)
foreach(tool ${velunor_tools})
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# The README's links are relative: the docs keep their folder beside it, and HACKING.md is there too.
install(FILES ${VELUNOR_ROOT}/README.md ${VELUNOR_ROOT}/HACKING.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${VELUNOR_ROOT}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs FILES_MATCHING PATTERN "*.md"
        PATTERN "*.png")
install(DIRECTORY ${VELUNOR_ROOT}/examples DESTINATION ${CMAKE_INSTALL_DOCDIR})

include(${CMAKE_CURRENT_LIST_DIR}/package/WiresharkPlugins.cmake)
install(FILES ${VELUNOR_ROOT}/tools/wireshark/velunor.lua DESTINATION ${VELUNOR_WIRESHARK_PLUGIN_DIR})

# Where the module file lands, relative to the install prefix, for hosts that load it at run time.
if(WIN32)
  set(VELUNOR_MODULE_RELPATH ${CMAKE_INSTALL_BINDIR}/VelunorVC.dll)
else()
  # By its SONAME: the unversioned name is a link for building against, and may be absent at run time.
  set(VELUNOR_MODULE_RELPATH ${CMAKE_INSTALL_LIBDIR}/libVelunorVC.so.${PROJECT_VERSION_MAJOR})
endif()

set(VELUNOR_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/VelunorVC)
install(EXPORT VelunorVCTargets NAMESPACE VelunorVC:: DESTINATION ${VELUNOR_CMAKE_DIR})
configure_package_config_file(${VELUNOR_ROOT}/cmake/VelunorVCConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/VelunorVCConfig.cmake
                              INSTALL_DESTINATION ${VELUNOR_CMAKE_DIR}
                              PATH_VARS CMAKE_INSTALL_INCLUDEDIR VELUNOR_MODULE_RELPATH)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VelunorVCConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VelunorVCConfig.cmake ${CMAKE_BINARY_DIR}/VelunorVCConfigVersion.cmake
        DESTINATION ${VELUNOR_CMAKE_DIR})
if(WIN32)
  # The zip carries the toolchain that its hosts are cross-built with.
  install(FILES ${VELUNOR_ROOT}/cmake/package/mingw-i686-host.cmake DESTINATION ${VELUNOR_CMAKE_DIR}
          RENAME mingw-i686.cmake)
endif()

include(${CMAKE_CURRENT_LIST_DIR}/package/PkgConfig.cmake)
if(NOT WIN32 AND NOT CMAKE_CROSSCOMPILING AND NOT VELUNOR_SANITIZE)
  include(${CMAKE_CURRENT_LIST_DIR}/package/ToolPages.cmake)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/package/CPackSettings.cmake)
