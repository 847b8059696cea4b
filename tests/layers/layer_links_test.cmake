# The link rule of cmake/TolvikLayers.cmake, run at configure time as in the
# real build, on the stand-ins of links/CMakeLists.txt: each case adds one
# link (or one source compiled by path) and configures them, expecting a
# refusal that names the link, or none. The programs link only their own
# library and what it links; a library or program compiles only its own files.
#
#   cmake -DPROJECT_SOURCE_DIR=<root> -DWORK=<scratch folder> -P layer_links_test.cmake

cmake_minimum_required(VERSION 3.25)

# case name | library or program | what it links, or compiles:<path> | what the refusal says (empty: allowed)
set(cases
  "as built|||"
  "support up to mcp|TolvikSupport|TolvikMCP|TolvikSupport \\(layer support\\) must not link TolvikMCP \\(layer mcp\\): a library links only layers below its own"
  "async up to cloudflare|TolvikAsync|TolvikCloudflare|TolvikAsync \\(layer async\\) must not link TolvikCloudflare"
  "a model up to the engine|TolvikModels|TolvikEngine|TolvikModels \\(layer models\\) must not link TolvikEngine \\(layer engine\\)"
  "the engine up to the whole core|TolvikEngine|TolvikCore|TolvikEngine \\(layer engine\\) must not link TolvikCore \\(layer core\\)"
  "the engine to itself|TolvikEngine|TolvikEngine|TolvikEngine \\(layer engine\\) must not link TolvikEngine"
  "mcp down to support|TolvikMCP|TolvikSupport|"
  "the core to Qt|TolvikModels|Qt6::Core|TolvikModels: the core must not link Qt"
  "the core to the application|TolvikMCP|TolvikDisplay|TolvikMCP: the core must not link the application's TolvikDisplay"
  "display to the engine|TolvikDisplay|TolvikEngine|TolvikDisplay \\(layer display\\) must not link TolvikEngine \\(layer engine\\), directly or through another library: it reaches the core only up to models"
  "the widget's views to the engine through common|TolvikWidgetViews|TolvikCommon|TolvikWidgetViews \\(layer views\\) must not link TolvikCore \\(layer core\\), directly or through another library"
  "display to cloudflare|TolvikDisplay|TolvikCloudflare|"
  "common to the engine|TolvikCommon|TolvikEngine|"
  "common up to a view|TolvikCommon|TolvikPanel|TolvikCommon \\(layer common\\) must not link TolvikPanel \\(layer views\\)"
  "a view to a view|TolvikPanel|TolvikWidgetViews|TolvikPanel \\(layer views\\) must not link TolvikWidgetViews \\(layer views\\)"
  "mcp down to the HTTP server|TolvikMCP|TolvikHTTPServer|"
  "the HTTP server up to mcp|TolvikHTTPServer|TolvikMCP|TolvikHTTPServer \\(layer httpserver\\) must not link TolvikMCP \\(layer mcp\\)"
  "the HTTP server up to the engine|TolvikHTTPServer|TolvikEngine|TolvikHTTPServer \\(layer httpserver\\) must not link TolvikEngine \\(layer engine\\)"
  "the HTTP server up to the whole core|TolvikHTTPServer|TolvikCore|TolvikHTTPServer \\(layer httpserver\\) must not link TolvikCore \\(layer core\\)"
  "the HTTP server to Qt|TolvikHTTPServer|Qt6::Network|TolvikHTTPServer: the core must not link Qt"
  "the HTTP server to the listener|TolvikHTTPServer|TolvikPlatform|TolvikHTTPServer: the core must not link the application's TolvikPlatform"
  "display to the HTTP server|TolvikDisplay|TolvikHTTPServer|TolvikDisplay \\(layer display\\) must not link TolvikHTTPServer \\(layer httpserver\\), directly or through another library: it reaches the core only up to models"
  "common to the HTTP server|TolvikCommon|TolvikHTTPServer|"
  "support compiles an mcp source by path|TolvikSupport|compiles:TolvikCore/MCP/MCPTool.cpp|TolvikSupport \\(layer support\\) must not compile TolvikCore/MCP/MCPTool.cpp, a file of TolvikMCP: a library or program compiles only its own files"
  "mcp compiles a support source by path|TolvikMCP|compiles:TolvikCore/Support/Json.cpp|TolvikMCP \\(layer mcp\\) must not compile TolvikCore/Support/Json.cpp, a file of TolvikSupport"
  "the models compile an engine source beside them|TolvikModels|compiles:TolvikCore/Engine/MonitorEngine.cpp|TolvikModels \\(layer models\\) must not compile TolvikCore/Engine/MonitorEngine.cpp, a file of TolvikEngine"
  "a view compiles another view's source|TolvikPanel|compiles:TolvikBuildLog/BuildLogView.cpp|TolvikPanel \\(layer views\\) must not compile TolvikBuildLog/BuildLogView.cpp, a file of TolvikBuildLog"
  "the widget program to the engine|tolvik-widget|TolvikEngine|tolvik-widget \\(the program of TolvikWidgetViews\\) must not link TolvikEngine \\(layer engine\\): a program links only its own library and what that library links"
  "the widget program to the panel|tolvik-widget|TolvikPanel|tolvik-widget \\(the program of TolvikWidgetViews\\) must not link TolvikPanel \\(layer views\\)"
  "the widget program to the shell|tolvik-widget|TolvikShell|tolvik-widget \\(the program of TolvikWidgetViews\\) must not link TolvikShell \\(layer shell\\)"
  "the widget program to display|tolvik-widget|TolvikDisplay|"
  "tolvik to the widget's views|tolvik|TolvikWidgetViews|tolvik \\(the program of TolvikShell\\) must not link TolvikWidgetViews \\(layer views\\)"
  "tolvik to the HTTP server|tolvik|TolvikHTTPServer|"
  "tolvik compiles a widget view by path|tolvik|compiles:TolvikWidgetViews/WidgetView.cpp|tolvik must not compile TolvikWidgetViews/WidgetView.cpp, a file of TolvikWidgetViews")

file(REMOVE_RECURSE "${WORK}")
set(failures 0)
set(count 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 library)
  list(GET fields 2 link)
  list(GET fields 3 refusal)
  math(EXPR count "${count} + 1")
  execute_process(COMMAND "${CMAKE_COMMAND}" -S "${PROJECT_SOURCE_DIR}/tests/layers/links"
                          -B "${WORK}/case${count}" "-DTOLVIK_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                          "-DFROM=${library}" "-DTO=${link}"
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # CMake wraps a long message over lines.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(refusal STREQUAL "" AND NOT result EQUAL 0)
    math(EXPR failures "${failures} + 1")
    message("FAIL ${name}: ${library} linking ${link} was refused\n${output}")
  elseif(NOT refusal STREQUAL "" AND result EQUAL 0)
    math(EXPR failures "${failures} + 1")
    message("FAIL ${name}: ${library} linking ${link} was allowed")
  elseif(NOT refusal STREQUAL "" AND NOT output MATCHES "${refusal}")
    math(EXPR failures "${failures} + 1")
    message("FAIL ${name}: refused without saying `${refusal}`\n${output}")
  else()
    message("ok   ${name}")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK}")
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} of ${count} link cases judged wrongly")
endif()
