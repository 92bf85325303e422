# CLI11, the command-line parser of the tools: header-only, from Debian's libcli11-dev. A cross build must
# not search the build machine's /usr/include (its C library headers would shadow the target's), so the
# headers are copied into the build tree and used from there by every toolchain alike.
find_path(VELUNOR_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT VELUNOR_CLI11_INCLUDE)
  message(FATAL_ERROR "CLI11 not found in /usr/include/CLI: install Debian's libcli11-dev (scripts/deps.sh)")
endif()
file(COPY ${VELUNOR_CLI11_INCLUDE}/CLI DESTINATION ${CMAKE_BINARY_DIR}/cli11/include)
add_library(velunor_cli11 INTERFACE)
target_include_directories(velunor_cli11 SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/cli11/include)
