# Writes the pages' command types from the program's own bindings
# (`tavrel --command-types`) to OUTPUT, and to the front end's copy
# SOURCE_COPY when that differs, so that an unchanged binding leaves the
# front end's file, and whatever watches it, alone.
#   cmake -DPROGRAM=… -DOUTPUT=… -DSOURCE_COPY=… -P command_types.cmake
execute_process(
  COMMAND "${PROGRAM}" --command-types
  OUTPUT_FILE "${OUTPUT}.part"
  ERROR_VARIABLE errors
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE "${OUTPUT}.part")
  message(FATAL_ERROR "${PROGRAM} --command-types failed (${status}): ${errors}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
file(COPY_FILE "${OUTPUT}" "${SOURCE_COPY}" ONLY_IF_DIFFERENT)
