# The include rule of cmake/TolvikLayers.cmake, run as the build runs it
# (`cmake -DCHECK=<file> -P cmake/TolvikLayers.cmake`) on one made-up source
# per case. The first table judges the matching itself: a source in
# Tolvik/Settings that may not use Tolvik/Shell or Tolvik/BuildLog, nor the
# header TolvikCore/Engine/MonitorEngine.h. The second runs the lists this
# build wrote for its own libraries (LAYERS, <build>/layers), so it judges the
# layers themselves: the core's ranks, no Qt header in the core however it is
# spelled, no engine in Display or the widget's views, and nothing of the
# engine but its face above it, save in the composition root. Last, every file
# of the core must be checked by the rules of some library of the core.
#
#   cmake -DPROJECT_SOURCE_DIR=<root> -DLAYERS=<build>/layers -DWORK=<scratch folder>
#         -P layer_includes_test.cmake

cmake_minimum_required(VERSION 3.25)
set(layers "${PROJECT_SOURCE_DIR}/cmake/TolvikLayers.cmake")
set(forbidden "Tolvik/Shell;Tolvik/BuildLog;TolvikCore/Engine/MonitorEngine.h")
# Each source stands where a source of its library stands, so that "../"
# reaches the folders beside it.
file(REMOVE_RECURSE "${WORK}")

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

# Judges `line` written in a made-up source <WORK>/<where>/Case<n>.<extension>
# under the rules `forbidden` of `library`.
function(judge name library where extension line forbidden refused)
  math(EXPR count "${count} + 1")
  set(count ${count} PARENT_SCOPE)
  file(MAKE_DIRECTORY "${WORK}/${where}")
  set(source "${WORK}/${where}/Case${count}.${extension}")
  file(WRITE "${source}" "${line}\nint case${count}();\n")
  set(check "${WORK}/case${count}.cmake")
  file(WRITE "${check}" "set(LIBRARY ${library})\nset(STAMP \"${WORK}/case${count}.checked\")\n"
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
    message("FAIL ${name}: `${line}` in ${library} ${was} (expected ${refused})\n${output}")
  elseif(refused AND NOT output MATCHES "${library} includes what its layer must not use")
    math(EXPR failures "${failures} + 1")
    message("FAIL ${name}: refused without saying which library and why\n${output}")
  else()
    message("ok   ${name}")
  endif()
  set(failures ${failures} PARENT_SCOPE)
endfunction()

set(failures 0)
set(count 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 line)
  list(GET fields 2 refused)
  judge("${name}" TolvikSettings Tolvik/Settings cpp "${line}" "${forbidden}" ${refused})
endforeach()

# case name | library | where its source stands | .cpp or .h | the include line | refused (1) or allowed (0)
set(layer_cases
  "support may not include mcp|TolvikSupport|TolvikCore/Support|cpp|#include \"TolvikCore/MCP/MCPServer.h\"|1"
  "support may not include async|TolvikSupport|TolvikCore/Support|h|#include \"TolvikCore/Async/Task.h\"|1"
  "support may not include a model, up a folder|TolvikSupport|TolvikCore/Support|cpp|#include \"../Engine/StoredUser.h\"|1"
  "support includes support|TolvikSupport|TolvikCore/Support|cpp|#include \"TolvikCore/Support/Date.h\"|0"
  "async includes support|TolvikAsync|TolvikCore/Async|h|#include \"TolvikCore/Support/Date.h\"|0"
  "async may not include cloudflare|TolvikAsync|TolvikCore/Async|cpp|#include <TolvikCore/Cloudflare/HTTPRequest.h>|1"
  "cloudflare may not include a model|TolvikCloudflare|TolvikCore/Cloudflare|h|#include \"TolvikCore/Engine/StoredUser.h\"|1"
  "cloudflare includes async|TolvikCloudflare|TolvikCore/Cloudflare|h|#include \"TolvikCore/Async/Task.h\"|0"
  "a model may not include the engine|TolvikModels|TolvikCore/Usage|cpp|#include \"TolvikCore/Engine/MonitorEngine.h\"|1"
  "a model may not include an engine header beside it|TolvikModels|TolvikCore/Workers|cpp|#include \"BuildLogFollower.h\"|1"
  "a model may not include the engine's face|TolvikModels|TolvikCore/Engine|cpp|#include \"EngineFace.h\"|1"
  "a model may not include mcp|TolvikModels|TolvikCore/Engine|h|#include \"TolvikCore/MCP/MCPServer.h\"|1"
  "a model includes a model of another folder|TolvikModels|TolvikCore/Engine|h|#include \"TolvikCore/Usage/UsageItem.h\"|0"
  "a model includes cloudflare|TolvikModels|TolvikCore/Workers|cpp|#include \"TolvikCore/Cloudflare/CloudflareError.h\"|0"
  "the engine includes a model|TolvikEngine|TolvikCore/Engine|cpp|#include \"TolvikCore/Workers/Worker.h\"|0"
  "the engine may not include mcp|TolvikEngine|TolvikCore/Engine|cpp|#include \"TolvikCore/MCP/MCPServer.h\"|1"
  "mcp includes the engine's face|TolvikMCP|TolvikCore/MCP|h|#include \"TolvikCore/Engine/EngineFace.h\"|0"
  "mcp may not include the engine itself|TolvikMCP|TolvikCore/MCP|h|#include \"TolvikCore/Engine/MonitorEngine.h\"|1"
  "mcp may not include an engine topic header|TolvikMCP|TolvikCore/MCP|cpp|#include \"../Usage/MonitorEngineUsageQueries.h\"|1"
  "the HTTP server may not include the engine itself|TolvikHTTPServer|TolvikCore/HTTPServer|cpp|#include \"TolvikCore/Engine/MonitorEngine.h\"|1"
  "mcp may not include the application|TolvikMCP|TolvikCore/MCP|cpp|#include \"Tolvik/Common/ViewContext.h\"|1"
  "no Qt header in the core|TolvikSupport|TolvikCore/Support|cpp|#include <QString>|1"
  "no Qt header in a header of the core|TolvikModels|TolvikCore/Engine|h|#include <QtCore/QDate>|1"
  "no Qt header at the top of the core|TolvikMCP|TolvikCore/MCP|h|#  include <QObject>|1"
  "no Qt header in lower case|TolvikModels|TolvikCore/Engine|h|#include <qstring.h>|1"
  "no Qt header in lower case in its module|TolvikSupport|TolvikCore/Support|cpp|#include <QtCore/qdatetime.h>|1"
  "no Qt header through its install folder|TolvikAsync|TolvikCore/Async|h|#include <qt6/QtCore/QString>|1"
  "no Qt header in quotes|TolvikCloudflare|TolvikCore/Cloudflare|cpp|#include \"qobject.h\"|1"
  "a standard header that starts with q|TolvikEngine|TolvikCore/Engine|cpp|#include <queue>|0"
  "the HTTP server may not include mcp|TolvikHTTPServer|TolvikCore/HTTPServer|h|#include \"TolvikCore/MCP/MCPHTTPMessage.h\"|1"
  "the HTTP server may not include the engine's face|TolvikHTTPServer|TolvikCore/HTTPServer|h|#include \"TolvikCore/Engine/EngineFace.h\"|1"
  "the HTTP server may not include a model|TolvikHTTPServer|TolvikCore/HTTPServer|cpp|#include \"../Engine/Account.h\"|1"
  "the HTTP server includes cloudflare|TolvikHTTPServer|TolvikCore/HTTPServer|h|#include \"TolvikCore/Cloudflare/HTTPRequest.h\"|0"
  "mcp includes the HTTP server's answer|TolvikMCP|TolvikCore/MCP|h|#include \"TolvikCore/HTTPServer/SharedBodyResponse.h\"|0"
  "mcp may not include the HTTP server itself|TolvikMCP|TolvikCore/MCP|cpp|#include \"TolvikCore/HTTPServer/HTTPWire.h\"|1"
  "common includes the HTTP server's answer|TolvikCommon|Tolvik/Common|h|#include \"TolvikCore/HTTPServer/SharedBodyResponse.h\"|0"
  "no Qt header in the HTTP server|TolvikHTTPServer|TolvikCore/HTTPServer|cpp|#include <QTcpSocket>|1"
  "the HTTP server may not include the application|TolvikHTTPServer|TolvikCore/HTTPServer|h|#include \"../../Tolvik/Platform/MCPListener.h\"|1"
  "a standard header of the core|TolvikSupport|TolvikCore/Support|h|#include <queue>|0"
  "display may not include the engine|TolvikDisplay|Tolvik/Display|cpp|#include \"TolvikCore/Engine/MonitorEngine.h\"|1"
  "display may not include an engine header|TolvikDisplay|Tolvik/Display|h|#include \"TolvikCore/Workers/BuildLogFollower.h\"|1"
  "display may not include mcp|TolvikDisplay|Tolvik/Display|cpp|#include \"TolvikCore/MCP/MCPServer.h\"|1"
  "display includes a model|TolvikDisplay|Tolvik/Display|h|#include \"TolvikCore/Engine/Account.h\"|0"
  "display includes Qt|TolvikDisplay|Tolvik/Display|h|#include <QColor>|0"
  "the widget's views may not include the engine|TolvikWidgetViews|TolvikWidgets/Views|cpp|#include <TolvikCore/Engine/MonitorEngine.h>|1"
  "display may not include the engine's face|TolvikDisplay|Tolvik/Display|h|#include \"TolvikCore/Engine/EngineFace.h\"|1"
  "the widget's views may not include the engine's face|TolvikWidgetViews|TolvikWidgets/Views|h|#include \"TolvikCore/Engine/EngineFace.h\"|1"
  "the widget's views include a model|TolvikWidgetViews|TolvikWidgets/Views|cpp|#include \"TolvikCore/Usage/WidgetData.h\"|0"
  "the panel includes the engine's face|TolvikPanel|Tolvik/Panel|cpp|#include \"TolvikCore/Engine/EngineFace.h\"|0"
  "the panel may not include the engine itself|TolvikPanel|Tolvik/Panel|cpp|#include \"TolvikCore/Engine/MonitorEngine.h\"|1"
  "settings may not include the engine through ../|TolvikSettings|Tolvik/Settings|h|#include \"../../TolvikCore/Engine/MonitorEngine.h\"|1"
  "common may not include an engine topic header|TolvikCommon|Tolvik/Common|cpp|#include <TolvikCore/Engine/MonitorEngineAuthorizedCalls.h>|1"
  "platform may not include an engine file of Workers|TolvikPlatform|Tolvik/Platform|cpp|#include \"TolvikCore/Workers/MonitorEngineWorkers.h\"|1"
  "the build log includes the follower|TolvikBuildLog|Tolvik/BuildLog|h|#include \"TolvikCore/Workers/BuildLogFollower.h\"|0"
  "the composition root includes the engine|TolvikShell|Tolvik/Shell|cpp|#include \"TolvikCore/Engine/MonitorEngine.h\"|0"
  "common may not include the HTTP server|TolvikCommon|Tolvik/Common|cpp|#include \"TolvikCore/HTTPServer/HTTPServer.h\"|1"
  "platform includes the HTTP server|TolvikPlatform|Tolvik/Platform|h|#include \"TolvikCore/HTTPServer/HTTPServer.h\"|0")

foreach(case IN LISTS layer_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 library)
  list(GET fields 2 where)
  list(GET fields 3 extension)
  list(GET fields 4 line)
  list(GET fields 5 refused)
  set(FORBIDDEN "")
  include("${LAYERS}/${library}.cmake")
  judge("${name}" ${library} ${where} ${extension} "${line}" "${FORBIDDEN}" ${refused})
endforeach()

# Every file of the core is one that some library of the core is checked on.
file(GLOB_RECURSE core_files "${PROJECT_SOURCE_DIR}/TolvikCore/*.cpp" "${PROJECT_SOURCE_DIR}/TolvikCore/*.h")
set(checked "")
foreach(library TolvikSupport TolvikAsync TolvikCloudflare TolvikModels TolvikEngine TolvikMCP TolvikHTTPServer)
  set(SOURCES "")
  include("${LAYERS}/${library}.cmake")
  list(APPEND checked ${SOURCES})
endforeach()
math(EXPR count "${count} + 1")
set(unchecked "")
foreach(file IN LISTS core_files)
  if(NOT file IN_LIST checked)
    list(APPEND unchecked "${file}")
  endif()
endforeach()
if(unchecked)
  math(EXPR failures "${failures} + 1")
  list(JOIN unchecked "\n  " lines)
  message("FAIL files of the core that no library is checked on:\n  ${lines}")
else()
  message("ok   every file of the core is checked")
endif()

file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} include cases judged wrongly")
endif()
