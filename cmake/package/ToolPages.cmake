# Each tool's man page, made by help2man from its --help and --version, and its bash completion, made
# from its --help: at build time, so that both always match the options the tool has. Not in the
# sanitizer builds, which are not installed.
find_program(VELUNOR_HELP2MAN help2man)
if(NOT VELUNOR_HELP2MAN)
  message(FATAL_ERROR "help2man not found: install Debian's help2man (scripts/deps.sh)")
endif()
set(velunor_summary_velunor-host "load a Velunor sensor module as a data-acquisition host does")
set(velunor_summary_velunor-vehicle "send simulated Velunor vehicle frames over UDP")
set(velunor_summary_velunor-records "list and check the record files of velunor-host --save")
set(velunor_pages)
foreach(tool ${velunor_tools})
  if(NOT TARGET ${tool})
    continue()
  endif()
  if(NOT velunor_summary_${tool})
    message(FATAL_ERROR "${tool} has no summary for its man page in ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${tool}.1)
  set(completion ${CMAKE_BINARY_DIR}/bash-completion/${tool})
  set(include ${CMAKE_BINARY_DIR}/man/${tool}.h2m)
  add_custom_command(
    OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make-man-include.sh $<TARGET_FILE:${tool}> ${tool} ${include}
    COMMAND ${VELUNOR_HELP2MAN} --no-info --no-discard-stderr --name "${velunor_summary_${tool}}"
            --section 1 --include ${include} --output ${page} $<TARGET_FILE:${tool}>
    COMMAND gzip -9nf ${page}
    DEPENDS ${tool} ${CMAKE_CURRENT_LIST_DIR}/make-man-include.sh
    COMMENT "Man page of ${tool}")
  add_custom_command(
    OUTPUT ${completion}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/bash-completion
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/make-completion.sh $<TARGET_FILE:${tool}> ${tool} ${completion}
    DEPENDS ${tool} ${CMAKE_CURRENT_LIST_DIR}/make-completion.sh
    COMMENT "Bash completion of ${tool}")
  list(APPEND velunor_pages ${page}.gz ${completion})
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
endforeach()
add_custom_target(velunor_tool_pages ALL DEPENDS ${velunor_pages})
