# Warnings as errors for the project's own targets (not for googletest).
add_library(velunor_warnings INTERFACE)
target_compile_options(velunor_warnings INTERFACE -Wall -Wextra -Werror)
if(WIN32)
  # Link the compiler's runtime and winpthread statically: a host machine has no mingw runtime, so the
  # DLLs and tools import nothing but each other and Windows' own libraries.
  target_link_options(velunor_warnings INTERFACE -static)
endif()
