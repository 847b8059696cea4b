# The README's development commands do what it says they do: the widget line
# builds the widget program alone, the command that drops a client id the
# build folder kept really drops it (run on a scratch build folder) and is the
# one the refusal of an empty id names, and the
# redirect URI a stand-in for Cloudflare must accept is the one the build uses.
#
#   cmake -DPROJECT_SOURCE_DIR=<root> -DWORK=<scratch folder> -P readme_commands_test.cmake

file(READ "${PROJECT_SOURCE_DIR}/README.md" readme)
file(READ "${PROJECT_SOURCE_DIR}/CMakeLists.txt" lists)
set(failures "")

# The widget: the `app` preset's tolvik-widget target, not the whole test tree.
string(FIND "${readme}" "The desktop widget runs on its own" start)
string(FIND "${readme}" "It reads `$XDG_DATA_HOME" end)
if(start EQUAL -1 OR end LESS start)
  list(APPEND failures "the README has no widget paragraph")
else()
  math(EXPR length "${end} - ${start}")
  string(SUBSTRING "${readme}" ${start} ${length} widget)
  foreach(part "--preset app" "--target tolvik-widget" "./build/app/TolvikWidgets/tolvik-widget")
    string(FIND "${widget}" "${part}" at)
    if(at EQUAL -1)
      list(APPEND failures "the widget commands lack \"${part}\"")
    endif()
  endforeach()
  string(FIND "${widget}" "make build" at)
  if(NOT at EQUAL -1)
    list(APPEND failures "the widget commands build every test (make build)")
  endif()
endif()

# The redirect URI, as the build sets it.
if(lists MATCHES "set\\(TOLVIK_OAUTH_REDIRECT_URI \"([^\"]+)\"")
  set(redirect "${CMAKE_MATCH_1}")
  string(FIND "${readme}" "`${redirect}`" at)
  if(at EQUAL -1)
    list(APPEND failures "the README does not name the redirect URI ${redirect}")
  endif()
else()
  list(APPEND failures "CMakeLists.txt sets no TOLVIK_OAUTH_REDIRECT_URI")
endif()

# Dropping a kept client id: the README's flag, on a scratch build folder.
if(readme MATCHES "\n    cmake --preset app ([^ \n]+)[^\n]*\n")
  set(flag "${CMAKE_MATCH_1}")
  file(REMOVE_RECURSE "${WORK}")
  set(configure "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}" -B "${WORK}" -G Ninja
                -DCMAKE_BUILD_TYPE=Release -DTOLVIK_BUILD_TESTS=OFF)
  execute_process(COMMAND ${configure} -DTOLVIK_OAUTH_CLIENT_ID=0123456789abcdef0123456789abcdef
                  RESULT_VARIABLE kept OUTPUT_QUIET ERROR_QUIET)
  # An empty id, which does not drop it, is refused with the flag that does.
  execute_process(COMMAND ${configure} -DTOLVIK_OAUTH_CLIENT_ID= RESULT_VARIABLE emptied OUTPUT_QUIET
                  ERROR_VARIABLE refusal)
  string(REPLACE "\n" " " refusal "${refusal}")
  string(FIND "${refusal}" "${flag}" named)
  if(emptied EQUAL 0 OR named EQUAL -1)
    list(APPEND failures "an empty client id was not refused with ${flag}: ${refusal}")
  endif()
  execute_process(COMMAND ${configure} ${flag} RESULT_VARIABLE dropped OUTPUT_QUIET ERROR_VARIABLE errors)
  file(STRINGS "${WORK}/CMakeCache.txt" id REGEX "^TOLVIK_OAUTH_CLIENT_ID:")
  if(NOT kept EQUAL 0 OR NOT dropped EQUAL 0)
    list(APPEND failures "configuring with ${flag} failed: ${errors}")
  elseif(NOT id MATCHES "=0+$")
    list(APPEND failures "${flag} kept the client id: ${id}")
  endif()
  file(REMOVE_RECURSE "${WORK}")
else()
  list(APPEND failures "the README says nothing of dropping a kept client id")
endif()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "README commands:\n  ${text}")
endif()
