# Fails when a source file includes a header of a folder it may not use.
#
#   cmake -DROOT=<checkout> -P cmake/check_layers.cmake
#
# Dependencies point downward only: a folder includes its own headers, the
# public headers (its `include/`) of the folders listed after it in the
# table below, and libraries. A lower folder that must call a higher one does
# so through a hook the higher one installs at start-up, never by including
# it. A relative include that climbs out of the folder is refused too: it
# reaches past the other folder's public headers. An application folder
# src/<folder> keeps its public headers under tavrel_lib/<folder>/, and an
# include of tavrel_lib/ names a header that some folder makes public, so
# the prefix of an include tells the folder it reaches. tests/ and bench/
# use everything and are not checked; a folder's own tests/ are checked
# with the folder.

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<checkout> -P check_layers.cmake")
endif()

# <folder>: the folders whose public headers it may include. A folder may use
# what the folders it names may use only when it names them too: the table
# is the whole truth, so a reader sees every arrow.
set(modules module/utils module/runtime module/http app-paths-core)
set(components_below_db components/tvl-models components/fillin-core components/tvl-trigger
    components/tvl-image components/tvl-html-text components/tvl-capture-encode)
set(lower ${modules} ${components_below_db} components/tvl-db components/tvl-loopback components/tvl-local-api
    components/tvl-mcp components/tvl-cloud components/tvl-sync module/analytics)
set(platform platform/keyhook platform/pixgrab platform/desktop platform/pasteboard platform/audio
    platform/shell)

set(layer_module/utils "")
set(layer_module/runtime module/utils)
set(layer_module/http module/utils module/runtime)
set(layer_app-paths-core module/utils)
set(layer_components/tvl-models module/utils)
set(layer_components/fillin-core components/tvl-models module/utils)
set(layer_components/tvl-trigger components/tvl-models module/utils)
set(layer_components/tvl-image module/utils)
set(layer_components/tvl-html-text module/utils)
# The recording and scrolling encoders read the recording and scrolling
# records they are handed.
set(layer_components/tvl-capture-encode components/tvl-models module/utils)
set(layer_components/tvl-db ${modules} ${components_below_db})
# The analytics queue reads and writes the feedback records, which live
# with every other record in the models.
set(layer_module/analytics module/utils module/runtime module/http components/tvl-models)
# The loopback server that the program's local servers share knows no
# record: its handler answers.
set(layer_components/tvl-loopback ${modules})
# The local HTTP API serves the store to other programs of the user.
set(layer_components/tvl-local-api ${modules} ${components_below_db} components/tvl-db components/tvl-loopback)
# The MCP tools read their arguments into records and answer from the store;
# a snippet they insert has its nested snippets resolved by the template
# language first. Their server is a loopback server; the pictures text is
# recognised in are decoded to the clipboard's image type.
set(layer_components/tvl-mcp module/utils components/tvl-models components/fillin-core
    components/tvl-db components/tvl-loopback components/tvl-image platform/pasteboard)
# The cloud client builds its client from the stored settings and its
# shared pull from the stored shared groups; personal sync, one of the sync
# lanes, rebases pulled groups with the sync core's three-way rebase.
set(layer_components/tvl-cloud ${modules} ${components_below_db} components/tvl-db components/tvl-sync)
# The sync core reaches the user's servers through the one HTTP client and
# moves the library in and out of the store.
set(layer_components/tvl-sync ${modules} ${components_below_db} components/tvl-db)
foreach(port IN LISTS platform)
  set(layer_${port} module/utils)
endforeach()
# The shell's clipboard and tray plug-ins write through the clipboard port,
# and the shell posts its work to the runtime it is handed.
list(APPEND layer_platform/shell platform/pasteboard module/runtime)
# Pictures decode to the clipboard's image, the form every user of them
# (rich snippets, the clipboard) hands on.
list(APPEND layer_components/tvl-image platform/pasteboard)
# The application's subsystems, lowest first; each may use everything below
# the application and the subsystems before it in this list.
file(READ "${ROOT}/src/LAYERS" subsystems_text)
string(REGEX REPLACE "#[^\n]*" "" subsystems_text "${subsystems_text}")
string(REGEX MATCHALL "[^ \t\n]+" subsystems "${subsystems_text}")
# "." stands for what is still in src/ itself, outside the subsystem folders.
set(below ${lower} ${platform})
set(folders ${lower} ${platform})
foreach(sub IN LISTS subsystems)
  if(sub STREQUAL ".")
    set(sub_folder src)
  else()
    set(sub_folder src/${sub})
  endif()
  set(layer_${sub_folder} ${below})
  list(APPEND below ${sub_folder})
  list(APPEND folders ${sub_folder})
endforeach()

set(faults 0)

# Which folder owns each public header, by the path an include writes. An
# application folder's headers are under tavrel_lib/<folder>/, so that an
# include line alone tells which folder it reaches.
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE headers RELATIVE "${ROOT}/${folder}/include" "${ROOT}/${folder}/include/*.h")
  foreach(header IN LISTS headers)
    if(DEFINED owner_${header})
      message(SEND_ERROR "${header} is a public header of both ${owner_${header}} and ${folder}")
    endif()
    set(owner_${header} ${folder})
    if(folder MATCHES "^src/([^/]+)$")
      set(prefix "tavrel_lib/${CMAKE_MATCH_1}/")
      string(FIND "${header}" "${prefix}" at)
      if(NOT at EQUAL 0)
        message("${folder}/include/${header}: a public header of ${folder} belongs under ${prefix}")
        math(EXPR faults "${faults} + 1")
      endif()
    endif()
  endforeach()
endforeach()

set(checked 0)
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY "${ROOT}/${folder}")
    continue()
  endif()
  file(GLOB_RECURSE sources "${ROOT}/${folder}/*.h" "${ROOT}/${folder}/*.cpp")
  foreach(source IN LISTS sources)
    file(RELATIVE_PATH shown "${ROOT}" "${source}")
    # A subsystem folder nested in another is checked as itself.
    set(nested FALSE)
    foreach(other IN LISTS folders)
      if(NOT other STREQUAL folder AND shown MATCHES "^${other}/" AND other MATCHES "^${folder}/")
        set(nested TRUE)
      endif()
    endforeach()
    if(nested)
      continue()
    endif()
    math(EXPR checked "${checked} + 1")
    file(STRINGS "${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" path "${line}")
      if(path MATCHES "(^|/)\\.\\./")
        get_filename_component(dir "${source}" DIRECTORY)
        get_filename_component(target "${path}" ABSOLUTE BASE_DIR "${dir}")
        if(NOT target MATCHES "^${ROOT}/${folder}/")
          message("${shown}: includes \"${path}\", which climbs out of its folder")
          math(EXPR faults "${faults} + 1")
        endif()
        continue()
      endif()
      if(NOT DEFINED owner_${path})
        if(path MATCHES "^tavrel_lib/")
          message("${shown}: includes \"${path}\", which no folder's public headers hold")
          math(EXPR faults "${faults} + 1")
        endif()
        continue()  # its own private header, or a library's
      endif()
      set(owner ${owner_${path}})
      if(owner STREQUAL folder)
        continue()
      endif()
      list(FIND layer_${folder} ${owner} allowed)
      if(allowed EQUAL -1)
        message("${shown}: includes \"${path}\" of ${owner}, which ${folder} may not use")
        math(EXPR faults "${faults} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(faults GREATER 0)
  message(FATAL_ERROR "${faults} include(s) point up or across the layers or name another folder (${checked} files read)")
endif()
message(STATUS "layers: ${checked} files read, every include points down")
