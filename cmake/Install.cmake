# Installation, the CMake package for hosts (find_package(VelunorVC)) and the CPack archives.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

add_library(VelunorVCHeaders INTERFACE)
target_include_directories(VelunorVCHeaders INTERFACE $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(VelunorVCHeaders PROPERTIES EXPORT_NAME Headers)

set(velunor_runtime_targets VelunorVC Brennik)
if(TARGET velunor_posix)
  list(APPEND velunor_runtime_targets velunor_posix)
endif()
install(TARGETS ${velunor_runtime_targets} VelunorVCHeaders EXPORT VelunorVCTargets
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${VELUNOR_ROOT}/include/velunor/VelunorVC.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/velunor)
foreach(tool velunor-host velunor-vehicle velunor-records)
  if(TARGET ${tool})
    install(TARGETS ${tool} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
install(FILES ${VELUNOR_ROOT}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The Wireshark dissector, where Wireshark looks for Lua plugins under the prefix (on Linux with the /usr
# prefix that is the global plugin folder; elsewhere copy it to the personal one, see the README).
if(WIN32)
  install(FILES ${VELUNOR_ROOT}/tools/wireshark/velunor.lua DESTINATION wireshark/plugins)
else()
  install(FILES ${VELUNOR_ROOT}/tools/wireshark/velunor.lua DESTINATION ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins)
endif()

# Where the module file lands, relative to the install prefix, for hosts that load it at run time.
if(WIN32)
  set(VELUNOR_MODULE_RELPATH ${CMAKE_INSTALL_BINDIR}/VelunorVC.dll)
else()
  set(VELUNOR_MODULE_RELPATH ${CMAKE_INSTALL_LIBDIR}/libVelunorVC.so)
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

set(CPACK_PACKAGE_NAME VelunorVC)
set(CPACK_PACKAGE_VENDOR "VelunorVC developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velunor vehicle sensor module, its support library stand-in and tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ)
  set(CPACK_SYSTEM_NAME linux-x86_64)
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
include(CPack)
