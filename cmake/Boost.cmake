# Boost (Asio and Beast, header-only), the web view's HTTP server: from Debian's libboost-dev. As with
# CLI11, a cross build must not search the build machine's /usr/include, so the build tree gets a folder
# holding only a link to the boost headers, and every toolchain uses that.
find_path(VELUNOR_BOOST_INCLUDE boost/beast.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH NO_DEFAULT_PATH)
if(NOT VELUNOR_BOOST_INCLUDE)
  message(FATAL_ERROR "Boost.Beast not found in /usr/include/boost: install Debian's libboost-dev (scripts/deps.sh)")
endif()
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/boost/include)
file(CREATE_LINK ${VELUNOR_BOOST_INCLUDE}/boost ${CMAKE_BINARY_DIR}/boost/include/boost SYMBOLIC)
add_library(velunor_boost INTERFACE)
target_include_directories(velunor_boost SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/boost/include)
# Asio's own error categories and no deprecated interfaces; no Boost library is linked.
target_compile_definitions(velunor_boost INTERFACE BOOST_ASIO_NO_DEPRECATED BOOST_BEAST_USE_STD_STRING_VIEW)
if(WIN32)
  target_compile_definitions(velunor_boost INTERFACE _WIN32_WINNT=0x0601)
  target_link_libraries(velunor_boost INTERFACE ws2_32 mswsock)
else()
  find_package(Threads REQUIRED)
  target_link_libraries(velunor_boost INTERFACE Threads::Threads)
endif()
if(VELUNOR_SANITIZE STREQUAL "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Asio's handler queue has a fence that ThreadSanitizer does not model; gcc warns of it at every use.
  target_compile_options(velunor_boost INTERFACE -Wno-tsan)
endif()
