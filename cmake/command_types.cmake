# Writes the pages' command types from the program's own bindings
# (`tavrel --command-types`) to OUTPUT, and to the front end's copy
# SOURCE_COPY when that differs, so that an unchanged binding leaves the
# front end's file, and whatever watches it, alone. The list of which
# commands have a body (`tavrel --list-commands`) goes beside it the same
# way, to LIST_OUTPUT and LIST_COPY.
#   cmake -DPROGRAM=… -DOUTPUT=… -DSOURCE_COPY=… -DLIST_OUTPUT=… -DLIST_COPY=… -P command_types.cmake
function(write_printed flag output copy)
  execute_process(
    COMMAND "${PROGRAM}" ${flag}
    OUTPUT_FILE "${output}.part"
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    file(REMOVE "${output}.part")
    message(FATAL_ERROR "${PROGRAM} ${flag} failed (${status}): ${errors}")
  endif()
  file(RENAME "${output}.part" "${output}")
  file(COPY_FILE "${output}" "${copy}" ONLY_IF_DIFFERENT)
endfunction()

write_printed(--command-types "${OUTPUT}" "${SOURCE_COPY}")
write_printed(--list-commands "${LIST_OUTPUT}" "${LIST_COPY}")
