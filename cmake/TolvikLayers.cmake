# Which of our libraries may use which, enforced by the build.
#
# Every library belongs to a layer and links only layers below its own. The
# core's layers, lowest first (TOLVIK_CORE_LAYERS):
#   support     TolvikCore/Support: dates, URLs, JSON, log, localisation, crypto
#   async       TolvikCore/Async: tasks, executors, observation
#   cloudflare  TolvikCore/Cloudflare: HTTP messages, the REST client, OAuth
#   models      the models of TolvikCore/Engine, Workers and Usage
#   httpserver  TolvikCore/HTTPServer: the HTTP server the MCP listener serves on, a
#               transport that knows nothing of the engine or MCP; above the models
#               only so that Display and the widget's views, which reach no higher,
#               never get a server
#   engine      MonitorEngine and its topic files, in those same folders
#   mcp         TolvikCore/MCP, which answers through the HTTP server
#   core        TolvikCore, the whole core under one name for the application
# The core links neither Qt nor the application, includes nothing of the
# application, and no file of it includes a Qt header, however spelled.
# The application's layers, all above the core (TOLVIK_APP_LAYERS):
#   display   Tolvik/Display: usage texts and figures, files written whole; shared with the widget program
#   common    Tolvik/Common: what several folders above share
#   platform  Tolvik/Platform: adapters to the system and the core's ports
#   views     Tolvik/Panel, Tolvik/Settings, Tolvik/BuildLog; the widget program's views
#   shell     Tolvik/Shell: the composition root
# Views of one layer never use one another (what two of them share goes down
# to Common). An application library may name the highest core layer it
# reaches (Display and the widget's views reach the models, never the engine).
# A library of the core may have a face: the few of its files that the
# libraries above it include (the engine's is EngineFace.h and the Build Log
# follower). Only the composition root, the application's top layer, which
# builds the engine, includes the rest of it.
#
# A library's sources include only the files of the libraries it links,
# directly or through them. Configure fails on an upward link; configure and
# every build after a source changed fail on an upward include, in either
# include form and through "../" as well. A library or program compiles only
# its own files (configure fails on a source of another library added by
# path), and a program (tolvik_app_program) links only its library and what
# that library links.
#
# This file is also the build-time check: `cmake -DCHECK=<file> -P` with a
# file written at configure time that sets LIBRARY, SOURCES, FORBIDDEN, STAMP
# and PROJECT_SOURCE_DIR.

set(TOLVIK_CORE_LAYERS support async cloudflare models httpserver engine mcp core)
set(TOLVIK_APP_LAYERS display common platform views shell)
set(TOLVIK_LAYERS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Qt's headers in every spelling that finds one: <QString>, <QtCore/QDate>,
# <QtCore/qdate.h>, the lower-case <qstring.h>, <qt6/QtCore/QString>.
set(TOLVIK_QT_HEADER "^(qt[56]/)?(Qt[A-Za-z0-9_]*/)?(Q[A-Za-z0-9_]*|q[a-z0-9_]*\\.h)$")

# Sets `out` to every include of `sources` that names what `forbidden` lists
# (paths relative to the project root: a folder without a trailing slash, a
# file by its whole path, "<" and a prefix for system headers included in
# angle brackets, or "<Q" for Qt's headers however written, in quotes too when
# the path names no file of ours), as "source: included path". Both include
# forms count, and a quoted path is also taken from the source's own folder,
# so neither <Tolvik/Shell/…> nor "../Shell/…" gets past.
function(tolvik_forbidden_includes out forbidden)
  set(found "")
  foreach(source IN LISTS ARGN)
    get_filename_component(source_folder "${source}" DIRECTORY)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^<\"]*[<\"]([^>\"]*)[>\"].*$" "\\1" path "${line}")
      cmake_path(SET from_root NORMALIZE "${path}")
      set(candidates "${from_root}")
      set(written "\"${path}")
      set(qt FALSE)
      if(line MATCHES "include[ \t]*\"")
        cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${source_folder}" NORMALIZE OUTPUT_VARIABLE beside)
        if(path MATCHES "${TOLVIK_QT_HEADER}" AND NOT EXISTS "${beside}"
           AND NOT EXISTS "${PROJECT_SOURCE_DIR}/${from_root}")
          set(qt TRUE)
        endif()
        file(RELATIVE_PATH beside "${PROJECT_SOURCE_DIR}" "${beside}")
        list(APPEND candidates "${beside}")
      else()
        set(written "<${path}")
        if(path MATCHES "${TOLVIK_QT_HEADER}")
          set(qt TRUE)
        endif()
      endif()
      foreach(folder IN LISTS forbidden)
        if(folder STREQUAL "<Q")
          if(qt)
            list(APPEND found "${source}: ${path}")
          endif()
          continue()
        elseif(folder MATCHES "^<")
          string(FIND "${written}" "${folder}" at)
          if(at EQUAL 0)
            list(APPEND found "${source}: ${path}")
          endif()
          continue()
        endif()
        foreach(candidate IN LISTS candidates)
          string(FIND "${candidate}" "${folder}/" at)
          if(at EQUAL 0 OR candidate STREQUAL folder)
            list(APPEND found "${source}: ${path}")
          endif()
        endforeach()
      endforeach()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

function(tolvik_fail_on_includes library forbidden)
  tolvik_forbidden_includes(found "${forbidden}" ${ARGN})
  if(found)
    list(JOIN found "\n  " lines)
    message(FATAL_ERROR "${library} includes what its layer must not use "
                        "(see cmake/TolvikLayers.cmake and docs/ARCHITECTURE.md):\n  ${lines}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  include("${CHECK}")
  tolvik_fail_on_includes(${LIBRARY} "${FORBIDDEN}" ${SOURCES})
  file(TOUCH "${STAMP}")
  return()
endif()

# Checks the includes of `files` (absolute paths) for `library` now and again
# whenever one of them changes, before the library builds.
function(tolvik_guard_files library forbidden)
  set(sources ${ARGN})
  if(NOT sources)
    return()
  endif()
  tolvik_fail_on_includes(${library} "${forbidden}" ${sources})

  set(check "${PROJECT_BINARY_DIR}/layers/${library}.cmake")
  set(stamp "${PROJECT_BINARY_DIR}/layers/${library}.checked")
  file(WRITE "${check}" "set(LIBRARY ${library})\nset(STAMP \"${stamp}\")\n"
                        "set(PROJECT_SOURCE_DIR \"${PROJECT_SOURCE_DIR}\")\n"
                        "set(FORBIDDEN \"${forbidden}\")\nset(SOURCES \"${sources}\")\n")
  add_custom_command(OUTPUT "${stamp}"
    COMMAND "${CMAKE_COMMAND}" "-DCHECK=${check}" -P "${TOLVIK_LAYERS_SCRIPT}"
    DEPENDS ${sources} "${check}" "${TOLVIK_LAYERS_SCRIPT}"
    COMMENT "Checking the includes of ${library}" VERBATIM)
  add_custom_target(${library}_includes DEPENDS "${stamp}")
  add_dependencies(${library} ${library}_includes)
endfunction()

# Checks the includes of the sources of the target `library` and of every
# header beside them.
function(tolvik_guard_includes library forbidden)
  get_target_property(source_dir ${library} SOURCE_DIR)
  get_target_property(listed ${library} SOURCES)
  set(sources "")
  set(folders "")
  foreach(source IN LISTS listed)
    if(source MATCHES "\\.(cpp|h)$")
      get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      get_filename_component(folder "${source}" DIRECTORY)
      list(APPEND sources "${source}")
      list(APPEND folders "${folder}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  foreach(folder IN LISTS folders)
    file(GLOB headers CONFIGURE_DEPENDS "${folder}/*.h")
    list(APPEND sources ${headers})
  endforeach()
  list(REMOVE_DUPLICATES sources)
  tolvik_guard_files(${library} "${forbidden}" ${sources})
endfunction()

# Registers a library of the core in `layer` (one of TOLVIK_CORE_LAYERS), owning
# the files under PATHS (folders and single files, relative to the project
# root); FACE, when given, names the files of PATHS that the libraries above
# include. The checks run once every library is known, at the end of
# configuring, so a link added after this call counts too.
function(tolvik_core_layer library layer)
  cmake_parse_arguments(ARG "" "" "PATHS;FACE" ${ARGN})
  if(NOT layer IN_LIST TOLVIK_CORE_LAYERS)
    message(FATAL_ERROR "${library}: no core layer '${layer}' (one of ${TOLVIK_CORE_LAYERS})")
  endif()
  foreach(file IN LISTS ARG_FACE)
    set(owned FALSE)
    foreach(path IN LISTS ARG_PATHS)
      string(FIND "${file}" "${path}/" at)
      if(file STREQUAL path OR at EQUAL 0)
        set(owned TRUE)
      endif()
    endforeach()
    if(NOT owned)
      message(FATAL_ERROR "${library}: its face ${file} is not one of its files")
    endif()
  endforeach()
  set_target_properties(${library} PROPERTIES TOLVIK_CORE_LAYER ${layer} TOLVIK_PATHS "${ARG_PATHS}"
                                              TOLVIK_FACE "${ARG_FACE}")
  tolvik_defer_layer_checks()
  set_property(GLOBAL APPEND PROPERTY TOLVIK_CORE_LIBRARIES ${library})
endfunction()

# Registers an application library of `layer` whose sources are in `folder`;
# CORE names the highest core layer it may reach (all of it when not given).
function(tolvik_app_layer library folder layer)
  cmake_parse_arguments(ARG "" "CORE" "" ${ARGN})
  if(NOT layer IN_LIST TOLVIK_APP_LAYERS)
    message(FATAL_ERROR "${library}: no layer '${layer}' (one of ${TOLVIK_APP_LAYERS})")
  endif()
  if(NOT ARG_CORE)
    list(GET TOLVIK_CORE_LAYERS -1 ARG_CORE)
  elseif(NOT ARG_CORE IN_LIST TOLVIK_CORE_LAYERS)
    message(FATAL_ERROR "${library}: no core layer '${ARG_CORE}' (one of ${TOLVIK_CORE_LAYERS})")
  endif()
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${folder}")
  set_target_properties(${library} PROPERTIES TOLVIK_LAYER ${layer} TOLVIK_PATHS "${relative}"
                                              TOLVIK_CORE_REACH ${ARG_CORE})
  tolvik_defer_layer_checks()
  set_property(GLOBAL APPEND PROPERTY TOLVIK_APP_LIBRARIES ${library})
endfunction()

# `library` includes the whole of the core libraries named after it, not only
# their faces: the listener, which serves on the HTTP server that the rest
# only take an answer type from.
function(tolvik_sees_whole library)
  set_property(TARGET ${library} APPEND PROPERTY TOLVIK_SEES_WHOLE ${ARGN})
endfunction()

# A program whose own sources follow the rules of `library`, the one it links.
function(tolvik_app_program program library)
  set_property(GLOBAL APPEND PROPERTY TOLVIK_APP_PROGRAMS_${library} ${program})
endfunction()

function(tolvik_defer_layer_checks)
  get_property(deferred GLOBAL PROPERTY TOLVIK_LAYER_CHECKS_DEFERRED)
  if(NOT deferred)
    set_property(GLOBAL PROPERTY TOLVIK_LAYER_CHECKS_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tolvik_check_layers)
  endif()
endfunction()

# What `library` links, for itself and for its users, without $<LINK_ONLY:…>.
function(tolvik_direct_links out library)
  get_target_property(type ${library} TYPE)
  set(links "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(links ${library} LINK_LIBRARIES)
  endif()
  get_target_property(interface ${library} INTERFACE_LINK_LIBRARIES)
  set(found "")
  foreach(link IN LISTS links interface)
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
    if(link AND NOT link MATCHES "-NOTFOUND$")
      list(APPEND found "${link}")
    endif()
  endforeach()
  list(REMOVE_DUPLICATES found)
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

# The registered libraries, of the core and the application, that `library`
# links, directly or through them.
function(tolvik_reached out library)
  get_property(core GLOBAL PROPERTY TOLVIK_CORE_LIBRARIES)
  get_property(application GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)
  set(reached "")
  set(pending ${library})
  while(pending)
    list(POP_FRONT pending current)
    tolvik_direct_links(links ${current})
    foreach(link IN LISTS links)
      if((link IN_LIST core OR link IN_LIST application) AND NOT link IN_LIST reached)
        list(APPEND reached ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()

# What the sources of `library` must not include: the files of every
# registered library that it does not reach, and of one it reaches that has a
# face, all but the face (unless `whole`: the composition root, or the library
# sees that one whole).
function(tolvik_unreached_paths out library whole)
  get_property(core GLOBAL PROPERTY TOLVIK_CORE_LIBRARIES)
  get_property(application GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)
  tolvik_reached(reached ${library})
  get_target_property(sees_whole ${library} TOLVIK_SEES_WHOLE)
  set(paths "")
  foreach(other IN LISTS core application)
    if(other STREQUAL library)
      continue()
    endif()
    get_target_property(owned ${other} TOLVIK_PATHS)
    if(NOT other IN_LIST reached)
      list(APPEND paths ${owned})
    elseif(NOT whole AND other IN_LIST core AND NOT other IN_LIST sees_whole)
      get_target_property(face ${other} TOLVIK_FACE)
      if(face)
        # A folder that holds a face stands for its files but the face.
        set(files "")
        foreach(path IN LISTS owned)
          if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${path}")
            file(GLOB_RECURSE found RELATIVE "${PROJECT_SOURCE_DIR}" CONFIGURE_DEPENDS
                 "${PROJECT_SOURCE_DIR}/${path}/*.cpp" "${PROJECT_SOURCE_DIR}/${path}/*.h")
            list(APPEND files ${found})
          else()
            list(APPEND files ${path})
          endif()
        endforeach()
        list(REMOVE_ITEM files ${face})
        list(APPEND paths ${files})
      endif()
    endif()
  endforeach()
  set(${out} "${paths}" PARENT_SCOPE)
endfunction()

# Stops the configure when `library` (of `layer` in `layers`) links a library
# of `layers` in its own layer or above.
function(tolvik_check_links_below library layer layers property)
  list(FIND layers ${layer} rank)
  tolvik_direct_links(links ${library})
  foreach(link IN LISTS links)
    if(TARGET ${link})
      get_target_property(link_layer ${link} ${property})
      if(link_layer)
        list(FIND layers ${link_layer} link_rank)
        if(NOT link_rank LESS rank)
          message(FATAL_ERROR "${library} (layer ${layer}) must not link ${link} (layer ${link_layer}): "
                              "a library links only layers below its own (cmake/TolvikLayers.cmake)")
        endif()
      endif()
    endif()
  endforeach()
endfunction()

# Sets `out` to the registered library that owns `file` (an absolute path):
# the one whose paths name it most closely (the engine's files among the
# models' folders are the engine's), or to nothing.
function(tolvik_owner out file)
  get_property(core GLOBAL PROPERTY TOLVIK_CORE_LIBRARIES)
  get_property(application GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${file}")
  set(owner "")
  set(closest 0)
  foreach(library IN LISTS core application)
    get_target_property(owned ${library} TOLVIK_PATHS)
    foreach(path IN LISTS owned)
      string(FIND "${relative}" "${path}/" at)
      string(LENGTH "${path}" length)
      if((at EQUAL 0 OR relative STREQUAL path) AND length GREATER closest)
        set(owner ${library})
        set(closest ${length})
      endif()
    endforeach()
  endforeach()
  set(${out} "${owner}" PARENT_SCOPE)
endfunction()

# Stops the configure when `target` compiles a file that another of our
# libraries owns (a source added by path), whose includes would then be judged
# by that library's rules, not its own. Files of the build folder (moc,
# resources) and files no library owns are left alone.
function(tolvik_check_own_sources target)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(listed ${target} SOURCES)
  if(NOT listed)
    return()
  endif()
  get_target_property(layer ${target} TOLVIK_CORE_LAYER)
  if(NOT layer)
    get_target_property(layer ${target} TOLVIK_LAYER)
  endif()
  if(layer)
    set(who "${target} (layer ${layer})")
  else()
    set(who "${target}")
  endif()
  foreach(source IN LISTS listed)
    if(source MATCHES "^\\$<")
      continue()
    endif()
    get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${source_dir}")
    string(FIND "${source}" "${PROJECT_BINARY_DIR}/" generated)
    if(generated EQUAL 0)
      continue()
    endif()
    tolvik_owner(owner "${source}")
    if(owner AND NOT owner STREQUAL target)
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${source}")
      message(FATAL_ERROR "${who} must not compile ${relative}, a file of ${owner}: "
                          "a library or program compiles only its own files and links the library that owns "
                          "another's (cmake/TolvikLayers.cmake)")
    endif()
  endforeach()
endfunction()

# Stops the configure when the program `program` of `library` links one of our
# libraries that `library` does not reach: a program links its own library
# and, of ours, only what that library links.
function(tolvik_check_program_links program library)
  get_property(core GLOBAL PROPERTY TOLVIK_CORE_LIBRARIES)
  get_property(application GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)
  tolvik_reached(reached ${library})
  tolvik_direct_links(links ${program})
  foreach(link IN LISTS links)
    if((link IN_LIST core OR link IN_LIST application) AND NOT link STREQUAL library
       AND NOT link IN_LIST reached)
      get_target_property(link_layer ${link} TOLVIK_CORE_LAYER)
      if(NOT link_layer)
        get_target_property(link_layer ${link} TOLVIK_LAYER)
      endif()
      message(FATAL_ERROR "${program} (the program of ${library}) must not link ${link} (layer ${link_layer}): "
                          "a program links only its own library and what that library links "
                          "(cmake/TolvikLayers.cmake)")
    endif()
  endforeach()
endfunction()

function(tolvik_check_layers)
  get_property(core GLOBAL PROPERTY TOLVIK_CORE_LIBRARIES)
  get_property(application GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)

  foreach(library IN LISTS core application)
    tolvik_check_own_sources(${library})
  endforeach()

  foreach(library IN LISTS core)
    get_target_property(layer ${library} TOLVIK_CORE_LAYER)
    tolvik_direct_links(links ${library})
    foreach(link IN LISTS links)
      if(link MATCHES "^Qt")
        message(FATAL_ERROR "${library}: the core must not link Qt (${link})")
      elseif(link IN_LIST application)
        message(FATAL_ERROR "${library}: the core must not link the application's ${link} "
                            "(cmake/TolvikLayers.cmake)")
      endif()
    endforeach()
    tolvik_check_links_below(${library} ${layer} "${TOLVIK_CORE_LAYERS}" TOLVIK_CORE_LAYER)

    # Every file under the library's paths, less those another library owns
    # inside them (the engine's files among the models).
    tolvik_unreached_paths(forbidden ${library} FALSE)
    list(APPEND forbidden Tolvik TolvikWidgets "<Q")
    get_target_property(owned ${library} TOLVIK_PATHS)
    set(files "")
    foreach(path IN LISTS owned)
      if(IS_DIRECTORY "${PROJECT_SOURCE_DIR}/${path}")
        file(GLOB_RECURSE found CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/${path}/*.cpp"
                                                  "${PROJECT_SOURCE_DIR}/${path}/*.h")
        list(APPEND files ${found})
      elseif(EXISTS "${PROJECT_SOURCE_DIR}/${path}")
        list(APPEND files "${PROJECT_SOURCE_DIR}/${path}")
      endif()
    endforeach()
    foreach(path IN LISTS forbidden)
      list(REMOVE_ITEM files "${PROJECT_SOURCE_DIR}/${path}")
    endforeach()
    list(SORT files)
    tolvik_guard_files(${library} "${forbidden}" ${files})
  endforeach()

  foreach(library IN LISTS application)
    get_target_property(layer ${library} TOLVIK_LAYER)
    tolvik_check_links_below(${library} ${layer} "${TOLVIK_APP_LAYERS}" TOLVIK_LAYER)

    get_target_property(reach ${library} TOLVIK_CORE_REACH)
    list(FIND TOLVIK_CORE_LAYERS ${reach} reach_rank)
    tolvik_reached(reached ${library})
    foreach(link IN LISTS reached)
      if(link IN_LIST core)
        get_target_property(link_layer ${link} TOLVIK_CORE_LAYER)
        list(FIND TOLVIK_CORE_LAYERS ${link_layer} link_rank)
        if(link_rank GREATER reach_rank)
          message(FATAL_ERROR "${library} (layer ${layer}) must not link ${link} (layer ${link_layer}), "
                              "directly or through another library: it reaches the core only up to "
                              "${reach} (cmake/TolvikLayers.cmake)")
        endif()
      endif()
    endforeach()

    list(GET TOLVIK_APP_LAYERS -1 composition_root)
    if(layer STREQUAL composition_root)
      tolvik_unreached_paths(forbidden ${library} TRUE)
    else()
      tolvik_unreached_paths(forbidden ${library} FALSE)
    endif()
    tolvik_guard_includes(${library} "${forbidden}")
    get_property(programs GLOBAL PROPERTY TOLVIK_APP_PROGRAMS_${library})
    foreach(program IN LISTS programs)
      tolvik_check_own_sources(${program})
      tolvik_check_program_links(${program} ${library})
      tolvik_guard_includes(${program} "${forbidden}")
    endforeach()
  endforeach()
endfunction()
