# The include rule of cmake/TolvikLayers.cmake, run as the build runs it
# (`cmake -DCHECK=<file> -P cmake/TolvikLayers.cmake`) on one made-up source
# per case: a source in Tolvik/Settings that may not use Tolvik/Shell or
# Tolvik/BuildLog, nor the header TolvikCore/Engine/MonitorEngine.h.
#
#   cmake -DPROJECT_SOURCE_DIR=<root> -DWORK=<scratch folder> -P layer_includes_test.cmake

set(layers "${PROJECT_SOURCE_DIR}/cmake/TolvikLayers.cmake")
set(forbidden "Tolvik/Shell;Tolvik/BuildLog;TolvikCore/Engine/MonitorEngine.h")
# The source stands where a Settings source stands, so that "../" reaches
# the folders beside Settings.
set(folder "${WORK}/Tolvik/Settings")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${folder}")

# case name | the include line | refused (1) or allowed (0)
set(cases
  "quoted, from the root|#include \"Tolvik/Shell/AppDelegate.h\"|1"
  "angle brackets|#include <Tolvik/Shell/AppDelegate.h>|1"
  "spaces around the hash|  #  include \"Tolvik/BuildLog/BuildLogView.h\"|1"
  "up a folder|#include \"../Shell/AppDelegate.h\"|1"
  "up and down again|#include \"../Common/../BuildLog/BuildLogView.h\"|1"
  "a forbidden header|#include \"TolvikCore/Engine/MonitorEngine.h\"|1"
  "own folder|#include \"Tolvik/Settings/SettingsWindow.h\"|0"
  "own folder, beside|#include \"SettingsWindow.h\"|0"
  "a folder below, up a folder|#include \"../Common/PanelStyle.h\"|0"
  "a folder of similar name|#include \"Tolvik/ShellExtras/Thing.h\"|0"
  "a header of similar name|#include \"TolvikCore/Engine/MonitorEngineAuthorizedCalls.h\"|0"
  "a system header|#include <QWidget>|0"
  "in a comment, not an include|// see Tolvik/Shell/AppDelegate.h|0")

set(failures 0)
set(count 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 line)
  list(GET fields 2 refused)
  math(EXPR count "${count} + 1")
  set(source "${folder}/Case${count}.cpp")
  file(WRITE "${source}" "${line}\nint case${count}();\n")
  set(check "${WORK}/case${count}.cmake")
  file(WRITE "${check}" "set(LIBRARY TolvikSettings)\nset(STAMP \"${WORK}/case${count}.checked\")\n"
                        "set(PROJECT_SOURCE_DIR \"${WORK}\")\n"
                        "set(FORBIDDEN \"${forbidden}\")\nset(SOURCES \"${source}\")\n")
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DCHECK=${check}" -P "${layers}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(result EQUAL 0)
    set(was 0)
  else()
    set(was 1)
  endif()
  if(NOT was EQUAL refused)
    math(EXPR failures "${failures} + 1")
    message("FAIL ${name}: `${line}` ${was} (expected ${refused})\n${output}")
  elseif(refused AND NOT output MATCHES "TolvikSettings includes what its layer must not use")
    math(EXPR failures "${failures} + 1")
    message("FAIL ${name}: refused without saying which library and why\n${output}")
  else()
    message("ok   ${name}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} include cases judged wrongly")
endif()
