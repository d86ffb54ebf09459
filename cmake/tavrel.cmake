# Project-wide build helpers: warnings, sanitizers, ccache and the test and
# component wrappers every folder uses.

# A unit compiled with a precompiled header is cached only when ccache
# may leave the header's own definitions and time macros out of its key
# (no source reads __DATE__ or __TIME__); without that it compiled every
# such unit again on every build.
find_program(CCACHE_PROGRAM ccache)
if(CCACHE_PROGRAM)
  set(tvl_ccache env CCACHE_SLOPPINESS=pch_defines,time_macros ${CCACHE_PROGRAM})
  set(CMAKE_C_COMPILER_LAUNCHER ${tvl_ccache})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${tvl_ccache})
endif()

# Some 290 binaries and libraries are linked in a test build; mold links
# one in under half the time the default linker takes (a test binary
# 1.6 s against 0.7 s, on one core).
# A shared library's load-time relocations, nearly all of them the
# sanitizers' tables pointing into the library itself, are written packed:
# a quarter of the library's size otherwise. Debian's mold packs them
# without naming the C library's version that reads them, which the loader
# refuses; with it they stay as they are.
find_program(TVL_MOLD mold)
set(TVL_PACKED_RELOCS -Wl,-z,pack-relative-relocs)
if(TVL_MOLD)
  add_link_options(-fuse-ld=mold)
  set(TVL_PACKED_RELOCS)
endif()

add_library(tvl_build_flags INTERFACE)
target_compile_options(tvl_build_flags INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
  -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
  # Designated initialisers leave the other members at their defaults on purpose.
  -Wno-missing-field-initializers
  $<$<CONFIG:Debug>:-Werror>)

if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # libstdc++ 12 gates <expected> on the C++20 concepts macro, which clang
  # below 19 reports as the older value although it implements what the
  # header uses.
  target_compile_options(tvl_build_flags INTERFACE
    -Wno-builtin-macro-redefined -U__cpp_concepts -D__cpp_concepts=202002L)
endif()

# The test build compiles a target's sources a few to a translation unit:
# each of them instantiated the same templates of the JSON and test
# libraries and the records again, half of its compile time. The release
# build batches them the same way, so that what CI compiled, `make run`
# compiles too (a file that leaned on an include of another in its batch
# once broke only the release build). A file's
# anonymous namespace is then shared with the others of its batch, so its
# names are its own; and GCC takes the files after the first for headers,
# warning of every named class with a member of an anonymous type.
if(CMAKE_UNITY_BUILD AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-subobject-linkage)
endif()

if(TVL_SANITIZE)
  # No vptr check: WebKit's script engine is built without RTTI and calls the
  # shared-pointer code instantiated in our objects, which the check then
  # takes for a bad cast.
  set(TVL_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  add_compile_options(${TVL_SANITIZE_FLAGS})
  add_link_options(${TVL_SANITIZE_FLAGS})
  # The tests' own code leaves out the checks on every pointer and member
  # access (alignment, null, object size, pointer overflow): they made its
  # compile take 60 % longer, and in the test code the address sanitizer
  # already stops the same faults, a null access as its SEGV report. The
  # product's code keeps every check.
  set(TVL_TEST_CODE_FLAGS -fno-sanitize=alignment,null,object-size,pointer-overflow)
  # Linked at a fixed address, an executable needs no load-time relocations
  # for the instrumented code linked into it: a test binary holding the
  # static libraries carried some 18 MB of them as a position-independent
  # executable. Debug sections are compressed in everything linked.
  add_link_options(-no-pie -Wl,--compress-debug-sections=zlib)
  # The JSON library's common members, compiled once (module/json_instances)
  # for every library and test that links this.
  set(TVL_JSON_INSTANCES tvl_json_instances)
endif()

# The test build links each folder's library as a shared one: every test
# binary then holds its own tests only, where with static libraries each
# carried its own copy of the instrumented code it needed and of the
# sanitizers' data for it, some 110 MB a binary. The program as users run it
# and the fuzzers stay static.
option(TVL_SHARED_LIBS "Build the folders' libraries as shared libraries" OFF)

# tvl_add_library(<target> [ALIAS <ns::name>] SOURCES ... [PUBLIC_DEPS ...] [PRIVATE_DEPS ...])
# One library per folder, with include/ public and src/ private.
function(tvl_add_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_DEPS;PRIVATE_DEPS" ${ARGN})
  if(TVL_SHARED_LIBS)
    add_library(${target} SHARED ${ARG_SOURCES})
    # A library names every library it calls: one left out fails its own
    # link here, not a test binary that happens not to load the other one.
    # Its relocations are packed where the linker can (above).
    target_link_options(${target} PRIVATE -Wl,--no-undefined ${TVL_PACKED_RELOCS})
  else()
    add_library(${target} STATIC ${ARG_SOURCES})
  endif()
  target_include_directories(${target}
    PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_DEPS}
    PRIVATE tvl_build_flags ${ARG_PRIVATE_DEPS} ${TVL_JSON_INSTANCES})
endfunction()

# tvl_add_test(<target> LABEL unit|integration|x11|person [UNSANITIZED] [DESK n] SOURCES ... DEPS ...
#              [WAITING <case>...])
# Builds one GoogleTest binary and registers each of its tests with ctest.
# x11 and person tests (the program used as a person uses it) get their own
# Xvfb display from the test support library, and the
# leak suppressions for the desktop libraries that keep allocations for the
# life of the process.
# An UNSANITIZED binary is built without the sanitizers even in the test
# build, for what they change: the sanitizer's allocator stands in for the
# C library's heap. It may link only what is built the same way (header-only
# code, system libraries) and runs on GoogleTest's own main.
function(tvl_add_test target)
  cmake_parse_arguments(ARG "UNSANITIZED" "LABEL;TIMEOUT;DESK" "SOURCES;DEPS;WAITING" ${ARGN})
  if(NOT ARG_LABEL)
    set(ARG_LABEL unit)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_LABEL STREQUAL "x11" OR ARG_LABEL STREQUAL "person")
    set(main_lib tvl_test_main_x11)
  else()
    set(main_lib tvl_test_main)
  endif()
  if(ARG_UNSANITIZED)
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "" LINK_OPTIONS "")
    target_link_libraries(${target} PRIVATE tvl_build_flags ${ARG_DEPS} GTest::gtest_main)
  else()
    target_link_libraries(${target} PRIVATE tvl_build_flags ${ARG_DEPS} ${main_lib} GTest::gmock
      ${TVL_JSON_INSTANCES})
    if(TVL_SANITIZE)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:tvl_sanitizer_options>)
      target_compile_options(${target} PRIVATE ${TVL_TEST_CODE_FLAGS})
    endif()
  endif()
  if(ARG_LABEL STREQUAL "x11" OR ARG_LABEL STREQUAL "person")
    # What runs on a display may make the GTK back end, a module the shell
    # loads then.
    add_dependencies(${target} tvl_shell_gtk)
  endif()
  # Test discovery passes only the first entry of this list to the tests
  # (the rest become stray property names), so the one that matters comes
  # first: the leak suppressions. Leak detection is on by default, and
  # undefined behaviour already halts through -fno-sanitize-recover.
  set(env "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          "ASAN_OPTIONS=detect_leaks=1:abort_on_error=0"
          "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
  # A person case runs the whole program (its web processes included) on a
  # display of its own, an x11 case often the program or a GTK client: they
  # are counted as the cores they may keep busy (starting, most), so that
  # fifteen programs do not start at once and time out their pages.
  # Measured with everything they start in one control group, a person
  # binary keeps 0.57 to 0.66 of a core busy over its cases, and at most
  # 1.1 in any second; a program on an x11 case 0.54, at most 1.1.
  # A binary whose cases type into a window at a person's pace, with the
  # engine in the test itself, keeps well under a core busy (0.1 to 0.6 of
  # one over a case) and says so with DESK 1.
  set(processors 1)
  if(ARG_DESK)
    set(processors ${ARG_DESK})
  elseif(ARG_LABEL STREQUAL "person")
    set(processors 2)
  elseif(ARG_LABEL STREQUAL "x11")
    set(processors 2)
  endif()
  # A binary given a longer limit holds long cases: they start first unless
  # ctest has times of their own (the earlier run's, tests/test_costs.txt,
  # cannot name a case whose name has a space, as parameterised ones do).
  set(cost 0)
  if(ARG_TIMEOUT GREATER 120)
    math(EXPR cost "${ARG_TIMEOUT} / 3")
  endif()
  # The cases on a display share a "desk" of one slot a core (see the
  # Makefile) by these weights, and take one job each: with their weight in
  # the jobs as well, every case on a display held jobs that the other tests
  # could have run while it waited on its program.
  # Every case also takes a core of the "cores" (two slots a core), a case
  # on a display half of one, as much as it keeps busy on average: counted
  # as a whole core, the display cases on two cores left no core to the
  # other tests while they waited on their programs. A case that types at a
  # person's pace (DESK 1) takes none: it mostly waits on its typist, so
  # that its waiting holds back no other test, and takes one of the
  # "typists" instead, a third as many as the cores.
  set(properties LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT} COST ${cost})
  set(on_display OFF)
  if(ARG_LABEL STREQUAL "x11" OR ARG_LABEL STREQUAL "person")
    set(on_display ON)
  endif()
  if(on_display AND ARG_DESK EQUAL 1)
    set(group "desk:1,typists:1")
  elseif(on_display)
    set(group "cores:1,desk:${processors}")
  else()
    set(group "cores:${tvl_core}")
  endif()
  if(ARG_WAITING AND NOT on_display)
    # The WAITING cases wait out a clock or another program for seconds and
    # keep a few hundredths of a core busy (each one measured): they take
    # half a core, as a case on a display does, so that the tests beside
    # them get the rest. Counted as a whole one, on two cores they held
    # back the other tests while the cores stood a quarter idle. The
    # binary's cases are listed twice, each of them registered once; a name
    # that no longer names a case leaves the case a whole core.
    list(JOIN ARG_WAITING ":" waiting)
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60 TEST_FILTER "-${waiting}"
      PROPERTIES ${properties} RESOURCE_GROUPS "${group}" ENVIRONMENT "${env}")
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60 TEST_FILTER "${waiting}"
      PROPERTIES ${properties} RESOURCE_GROUPS "cores:1" ENVIRONMENT "${env}")
  else()
    gtest_discover_tests(${target}
      DISCOVERY_TIMEOUT 60
      PROPERTIES ${properties} RESOURCE_GROUPS "${group}" ENVIRONMENT "${env}")
  endif()
endfunction()

# Fuzzers build only in the clang "fuzz" preset. The test build registers a
# short run of each as a ctest case, running the binary from the fuzz build
# folder (the Makefile builds that preset first).
set(TVL_FUZZ_DIR "${PROJECT_SOURCE_DIR}/build/fuzz" CACHE PATH "Build folder of the fuzz preset")
# The fuzz preset compiles without optimisation: its store and records,
# instrumented for coverage and both sanitizers, took 323 CPU-seconds at
# -O1 and take 145 at -O0, while the short runs of every fuzzer take 58
# CPU-seconds where they took 11, the same runs from the same seeds.
if(TVL_FUZZ)
  set(TVL_FUZZ_FLAGS -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
      -fno-sanitize-recover=undefined)
  add_compile_options(${TVL_FUZZ_FLAGS})
  add_link_options(-fsanitize=address,undefined)
endif()

# tvl_add_fuzzer(<target> SOURCES ... DEPS ... [RUNS n] [CORPUS dir])
# A corpus folder holds seed inputs (read, never written): the short run
# starts from them.
function(tvl_add_fuzzer target)
  cmake_parse_arguments(ARG "" "RUNS;CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_RUNS)
    set(ARG_RUNS 20000)
  endif()
  if(TVL_FUZZ)
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE tvl_build_flags ${ARG_DEPS})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  elseif(TVL_BUILD_TESTS)
    set(seeds)
    if(ARG_CORPUS)
      file(GLOB seed_files CONFIGURE_DEPENDS ${ARG_CORPUS}/*)
      list(JOIN seed_files "," seed_list)
      set(seeds -seed_inputs=${seed_list})
    endif()
    add_test(NAME fuzz.${target}
      COMMAND ${TVL_FUZZ_DIR}/fuzzers/${target} -runs=${ARG_RUNS} -seed=1 -max_len=4096 ${seeds})
    set_tests_properties(fuzz.${target} PROPERTIES LABELS unit TIMEOUT 600 RESOURCE_GROUPS "cores:${tvl_core}")
  endif()
endfunction()
