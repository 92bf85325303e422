# nlohmann-json (header-only), which the tests read JSON with: from Debian's nlohmann-json3-dev. As with
# Boost, a cross build must not search the build machine's /usr/include, so the build tree gets a folder
# holding only a link to its headers, and every toolchain uses that.
find_path(VELUNOR_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT VELUNOR_JSON_INCLUDE)
  message(FATAL_ERROR "nlohmann/json.hpp not found in /usr/include: install Debian's nlohmann-json3-dev (scripts/deps.sh)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/json/include)
file(CREATE_LINK ${VELUNOR_JSON_INCLUDE}/nlohmann ${CMAKE_BINARY_DIR}/json/include/nlohmann SYMBOLIC)
add_library(velunor_json INTERFACE)
target_include_directories(velunor_json SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/json/include)
