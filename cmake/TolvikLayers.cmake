# Which of our libraries may use which, enforced by the build.
#
# The core (TolvikCore/) neither links Qt or the application nor includes the
# application. The application's libraries each belong to a layer of
# TOLVIK_APP_LAYERS, lowest first:
#   display   Tolvik/Display: usage texts and figures, shared with the widget program
#   common    Tolvik/Common: what several folders above share
#   platform  Tolvik/Platform: adapters to the system and the core's ports
#   views     Tolvik/Panel, Tolvik/Settings, Tolvik/BuildLog; the widget program's views
#   shell     Tolvik/Shell: the composition root
# A library links only libraries of lower layers, so views of one layer never
# use one another (what two of them share goes down to Common), and its
# sources include only the folders of the libraries it links, directly or
# through them. Configure fails on an upward link; configure and every build
# after a source changed fail on an upward include, in either include form and
# through "../" as well.
#
# This file is also the build-time check: `cmake -DCHECK=<file> -P` with a
# file written at configure time that sets LIBRARY, SOURCES, FORBIDDEN, STAMP
# and PROJECT_SOURCE_DIR.

set(TOLVIK_APP_LAYERS display common platform views shell)
set(TOLVIK_LAYERS_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Sets `out` to every include of `sources` that names a folder or a header of
# `forbidden` (paths relative to the project root: a folder without a trailing
# slash, a header by its name ending in .h), as "source: included path". Both include forms count, and a quoted path is also
# taken from the source's own folder, so neither <Tolvik/Shell/…> nor
# "../Shell/…" gets past.
function(tolvik_forbidden_includes out forbidden)
  set(found "")
  foreach(source IN LISTS ARGN)
    get_filename_component(source_folder "${source}" DIRECTORY)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS lines)
      string(REGEX REPLACE "^[^<\"]*[<\"]([^>\"]*)[>\"].*$" "\\1" path "${line}")
      cmake_path(SET from_root NORMALIZE "${path}")
      set(candidates "${from_root}")
      if(line MATCHES "include[ \t]*\"")
        cmake_path(ABSOLUTE_PATH path BASE_DIRECTORY "${source_folder}" NORMALIZE OUTPUT_VARIABLE beside)
        file(RELATIVE_PATH beside "${PROJECT_SOURCE_DIR}" "${beside}")
        list(APPEND candidates "${beside}")
      endif()
      foreach(candidate IN LISTS candidates)
        foreach(folder IN LISTS forbidden)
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

# Checks the includes of `library` now and again whenever one of its sources
# changes, before the library builds.
function(tolvik_guard_includes library forbidden)
  get_target_property(source_dir ${library} SOURCE_DIR)
  get_target_property(listed ${library} SOURCES)
  # The sources and every header beside them (the core lists only its .cpp files).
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

# Registers a library of the core, which links neither Qt nor the application;
# checked once every library is known, at the end of configuring, so a link
# added after this call counts too.
function(tolvik_core_layer library)
  get_property(known GLOBAL PROPERTY TOLVIK_CORE_LIBRARIES)
  if(NOT known)
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tolvik_check_core_links)
  endif()
  set_property(GLOBAL APPEND PROPERTY TOLVIK_CORE_LIBRARIES ${library})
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

function(tolvik_check_core_links)
  get_property(core GLOBAL PROPERTY TOLVIK_CORE_LIBRARIES)
  get_property(application GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)
  foreach(library IN LISTS core)
    tolvik_direct_links(links ${library})
    foreach(link IN LISTS links)
      if(link MATCHES "^Qt")
        message(FATAL_ERROR "${library}: the core must not link Qt (${link})")
      elseif(link IN_LIST application)
        message(FATAL_ERROR "${library}: the core must not link the application's ${link} "
                            "(cmake/TolvikLayers.cmake)")
      endif()
    endforeach()
  endforeach()
endfunction()

# Registers an application library of `layer` whose sources are in `folder`;
# the check runs once every library is known, at the end of configuring.
function(tolvik_app_layer library folder layer)
  if(NOT layer IN_LIST TOLVIK_APP_LAYERS)
    message(FATAL_ERROR "${library}: no layer '${layer}' (one of ${TOLVIK_APP_LAYERS})")
  endif()
  file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${folder}")
  set_target_properties(${library} PROPERTIES TOLVIK_LAYER ${layer} TOLVIK_FOLDER "${relative}")
  get_property(known GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)
  if(NOT known)
    cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL tolvik_check_app_layers)
  endif()
  set_property(GLOBAL APPEND PROPERTY TOLVIK_APP_LIBRARIES ${library})
endfunction()

# A program whose own sources follow the rules of `library`, the one it links.
function(tolvik_app_program program library)
  set_property(GLOBAL APPEND PROPERTY TOLVIK_APP_PROGRAMS_${library} ${program})
endfunction()

# The registered libraries that `library` links, directly or through them.
function(tolvik_app_links out library)
  get_property(libraries GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)
  set(reached "")
  set(pending ${library})
  while(pending)
    list(POP_FRONT pending current)
    get_target_property(links ${current} LINK_LIBRARIES)
    foreach(link IN LISTS links)
      if(link IN_LIST libraries AND NOT link IN_LIST reached)
        list(APPEND reached ${link})
        list(APPEND pending ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} "${reached}" PARENT_SCOPE)
endfunction()

function(tolvik_check_app_layers)
  get_property(libraries GLOBAL PROPERTY TOLVIK_APP_LIBRARIES)
  set(folders "")
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} TOLVIK_FOLDER)
    list(APPEND folders "${folder}")
  endforeach()

  foreach(library IN LISTS libraries)
    get_target_property(layer ${library} TOLVIK_LAYER)
    list(FIND TOLVIK_APP_LAYERS ${layer} rank)
    tolvik_direct_links(links ${library})
    foreach(link IN LISTS links)
      if(link IN_LIST libraries)
        get_target_property(link_layer ${link} TOLVIK_LAYER)
        list(FIND TOLVIK_APP_LAYERS ${link_layer} link_rank)
        if(NOT link_rank LESS rank)
          message(FATAL_ERROR "${library} (layer ${layer}) must not link ${link} (layer ${link_layer}): "
                              "a library links only layers below its own (cmake/TolvikLayers.cmake)")
        endif()
      endif()
    endforeach()

    tolvik_app_links(reachable ${library})
    set(forbidden ${folders})
    foreach(allowed IN LISTS reachable ITEMS ${library})
      get_target_property(folder ${allowed} TOLVIK_FOLDER)
      list(REMOVE_ITEM forbidden "${folder}")
    endforeach()
    tolvik_guard_includes(${library} "${forbidden}")
    get_property(programs GLOBAL PROPERTY TOLVIK_APP_PROGRAMS_${library})
    foreach(program IN LISTS programs)
      tolvik_guard_includes(${program} "${forbidden}")
    endforeach()
  endforeach()
endfunction()
