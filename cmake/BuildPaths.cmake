# What is built carries no path of the machine that built it, so that clones at different paths build the
# same libraries and programs: the source and build folders are written as "." wherever the compiler
# writes a file's name (__FILE__ in assertions and test messages, the debug information), and the build
# tree's libraries find each other beside themselves. The build folder comes second: where it lies inside
# the source folder, its longer prefix is the one that applies (gcc takes the last match, clang the
# longest). A test that needs the source tree is told where it is (VELUNOR_SOURCE_DIR).
add_compile_options("-ffile-prefix-map=${CMAKE_SOURCE_DIR}=." "-ffile-prefix-map=${CMAKE_BINARY_DIR}=.")
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
if(WIN32)
  # The link's time, which the PE header otherwise carries.
  add_link_options(-Wl,--no-insert-timestamp)
endif()
