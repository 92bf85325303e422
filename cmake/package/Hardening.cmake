# Debian's usual hardening for what the Linux builds make (dpkg-buildflags with hardening=+all): stack
# protector and clash protection, control-flow protection on x86, fortified libc calls where the code is
# optimised (glibc warns at -O0), format checks, and a read-only relocation table bound at load (relro,
# bind-now). Not for the sanitizer and fuzz builds, which bring their own runtime, nor for Windows.
if(WIN32 OR VELUNOR_SANITIZE)
  return()
endif()
add_compile_options(-fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security
                    "$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=2>")
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
  add_compile_options(-fcf-protection)
endif()
add_link_options(-Wl,-z,relro -Wl,-z,now)
