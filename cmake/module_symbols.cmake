# Fails when the GTK back end's module calls code of the program's own
# libraries that the program does not offer: linked from static libraries,
# the program holds only the members its own code uses, and the module
# would then fail to load on a display, where the program starts headless.
#   cmake -DPROGRAM=… -DMODULE=… -P module_symbols.cmake
foreach(what PROGRAM MODULE)
  if(NOT EXISTS "${${what}}")
    message(FATAL_ERROR "no ${what} at ${${what}}")
  endif()
endforeach()
execute_process(COMMAND nm -D --undefined-only "${MODULE}" OUTPUT_VARIABLE needed RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm cannot read ${MODULE}")
endif()
execute_process(COMMAND nm -D --defined-only "${PROGRAM}" OUTPUT_VARIABLE offered RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "nm cannot read ${PROGRAM}")
endif()
# The namespaces of the shell and of the libraries below it.
string(REGEX MATCHALL "[^ \n]*(5shell|12orvane_utils|11tvl_runtime|10pasteboard)[^ \n]*" ours "${needed}")
set(missing "")
foreach(symbol IN LISTS ours)
  string(FIND "${offered}" " ${symbol}\n" at)
  if(at EQUAL -1)
    string(APPEND missing "\n  ${symbol}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "${MODULE} needs what ${PROGRAM} does not export:${missing}")
endif()
