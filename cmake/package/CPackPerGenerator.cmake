# Read by cpack for each generator. The Debian package installs to /usr; the archives hold the tree
# from the prefix down. The DEB generator strips the binaries itself, after it has moved their debug
# symbols into the -dbgsym package; stripped beforehand, there would be none to move.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_STRIP_FILES OFF)
endif()
