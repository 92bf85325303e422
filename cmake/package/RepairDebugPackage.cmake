# Run by cpack after it has made the packages: the -dbgsym package of CMake 3.25 lists its files in
# DEBIAN/md5sums by their paths in the build folder, so dpkg and debsums could not check them. Its
# control part is rewritten with the paths as installed (usr/lib/debug/...). Its documentation folder
# becomes a link to the package's own, as in Debian's -dbgsym packages.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "-dbgsym_.*\\.ddeb$")
    continue()
  endif()
  set(unpacked ${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-repair)
  file(REMOVE_RECURSE ${unpacked})
  execute_process(COMMAND dpkg-deb -R ${package} ${unpacked} COMMAND_ERROR_IS_FATAL ANY)
  file(STRINGS ${unpacked}/DEBIAN/md5sums lines)
  set(repaired "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^([0-9a-f]+  ).*/(usr/lib/debug/.*)$" "\\1\\2" line "${line}")
    string(APPEND repaired "${line}\n")
  endforeach()
  file(WRITE ${unpacked}/DEBIAN/md5sums "${repaired}")
  file(MAKE_DIRECTORY ${unpacked}/usr/share/doc)
  file(CREATE_LINK ${CPACK_PACKAGE_NAME} ${unpacked}/usr/share/doc/${CPACK_PACKAGE_NAME}-dbgsym
       SYMBOLIC)
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b ${unpacked} ${package} OUTPUT_QUIET
                  COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${unpacked})
endforeach()
