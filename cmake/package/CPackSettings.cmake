# The packages: TGZ everywhere, DEB on Linux (stripped, its debug symbols in a -dbgsym package beside it,
# as Debian's own are; dependencies from dpkg-shlibdeps), ZIP for Windows.
#   cpack --config build/linux/CPackConfig.cmake          (or: cmake --build --preset linux -t package)
set(VELUNOR_PACKAGE_CONTACT "VelunorVC maintainers <maintainers@users.noreply.c-seed-c9a49bdf.example>"
    CACHE STRING "Maintainer of the packages: name <address>")

set(CPACK_PACKAGE_NAME ${VELUNOR_PACKAGE_NAME})
set(CPACK_PACKAGE_VENDOR "VelunorVC developers")
set(CPACK_PACKAGE_CONTACT ${VELUNOR_PACKAGE_CONTACT})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Velunor vehicle sensor module, host library and tools")
set(CPACK_PACKAGE_DESCRIPTION
    "The Velunor vehicle sensor module (libVelunorVC), which makes the Velunor\n\
vehicle's UDP frames look like one more sensor to a data-acquisition host;\n\
stand-ins for the host's support library (libBrennik) and for the Windows\n\
calls the module makes (libvelunor_posix); the host library\n\
(libVelunorHost) with its C++ header, CMake package and pkg-config files;\n\
the tools velunor-host, velunor-vehicle and velunor-records; and a\n\
Wireshark dissector for the vehicle's frames.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackPerGenerator.cmake)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_SYSTEM_NAME linux-${CMAKE_SYSTEM_PROCESSOR})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION science)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  # The loader's cache is rebuilt by dpkg's trigger once per run, not by each package.
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_CURRENT_LIST_DIR}/triggers)
  # Our own libraries, which the package itself holds, for dpkg-shlibdeps to find beside the system's.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
  set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
  set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/RepairDebugPackage.cmake)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tshark | wireshark, gnuplot-nox")
  # Debian's changelog of the package, compressed as policy asks.
  set(velunor_changelog ${CMAKE_BINARY_DIR}/debian/changelog.Debian.gz)
  add_custom_command(OUTPUT ${velunor_changelog}
                     COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/debian
                     COMMAND gzip -9nc ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian > ${velunor_changelog}
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/changelog.Debian)
  add_custom_target(velunor_debian_docs ALL DEPENDS ${velunor_changelog})
  install(FILES ${velunor_changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_CURRENT_LIST_DIR}/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides
          RENAME ${VELUNOR_PACKAGE_NAME})
endif()
# Who may do what with it, in every package.
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
include(CPack)
