# The pkg-config files, relocatable (their prefix is found from their own folder): velunor (the module and
# its header), velunor-host (the host library) and on Linux velunor-posix (the thread-message calls and
# the parameter table, for a host that writes the contract by hand).
set(VELUNOR_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH VELUNOR_PKGCONFIG_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${VELUNOR_PKGCONFIG_DIR}
     ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VELUNOR_PKGCONFIG_TO_PREFIX "${VELUNOR_PKGCONFIG_TO_PREFIX}")
# On Windows the import libraries by their paths: a mingw program links -static (a Windows machine has no
# mingw runtime), and then ld looks up -lNAME as a static library only.
if(WIN32)
  set(VELUNOR_PC_MODULE "\${prefix}/${CMAKE_INSTALL_BINDIR}/VelunorVC.dll")
  set(VELUNOR_PC_LIBS_MODULE "\${libdir}/VelunorVC.dll.a")
  set(VELUNOR_PC_LIBS_HOST "\${libdir}/VelunorHost.dll.a")
else()
  set(VELUNOR_PC_MODULE "\${libdir}/libVelunorVC.so.${PROJECT_VERSION_MAJOR}")
  set(VELUNOR_PC_LIBS_MODULE "-L\${libdir} -lVelunorVC")
  set(VELUNOR_PC_LIBS_HOST "-L\${libdir} -lVelunorHost")
endif()
set(velunor_pc_files velunor velunor-host)
if(TARGET velunor_posix)
  list(APPEND velunor_pc_files velunor-posix)
endif()
foreach(pc ${velunor_pc_files})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${pc}.pc DESTINATION ${VELUNOR_PKGCONFIG_DIR})
endforeach()
