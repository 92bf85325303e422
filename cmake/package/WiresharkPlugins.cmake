# VELUNOR_WIRESHARK_PLUGIN_DIR: where the Lua dissector goes, relative to the install prefix. It is the
# folder in which the installed Wireshark looks for global Lua plugins ("Global Lua Plugins" of
# `tshark -G folders`), taken relative to /usr, so that `--prefix /usr` and the Debian package put it
# there; without a tshark to ask, or when its folder is not under /usr, the library folder's
# wireshark/plugins, where Debian's Wireshark looks. Windows: wireshark/plugins, to copy from.
set(velunor_plugin_dir ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins)
if(WIN32)
  set(velunor_plugin_dir wireshark/plugins)
else()
  find_program(VELUNOR_TSHARK tshark)
  if(VELUNOR_TSHARK)
    execute_process(COMMAND ${VELUNOR_TSHARK} -G folders OUTPUT_VARIABLE velunor_folders ERROR_QUIET
                    RESULT_VARIABLE velunor_folders_result TIMEOUT 60)
    if(velunor_folders_result EQUAL 0 AND velunor_folders MATCHES "Global Lua Plugins:[ \t]*/usr/([^\n]*)")
      string(STRIP "${CMAKE_MATCH_1}" velunor_plugin_dir)
    endif()
  endif()
endif()
set(VELUNOR_WIRESHARK_PLUGIN_DIR ${velunor_plugin_dir} CACHE STRING
    "Folder of the Wireshark dissector, relative to the install prefix")
