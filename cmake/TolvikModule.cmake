include("${CMAKE_CURRENT_LIST_DIR}/TolvikLayers.cmake")

# Precompiled headers: the standard library and nlohmann/json that nearly every
# translation unit parses, then Qt Widgets for the application and GoogleTest
# or QtTest for the tests. One target of each kind compiles the header and the
# others of its kind reuse it (REUSE_FROM), so each is built once. Only
# third-party headers go in: a change to our own headers rebuilds what
# includes them, not everything.
set(TOLVIK_PCH_CORE
  <algorithm> <cmath> <cstddef> <cstdint> <exception> <functional> <map> <memory> <optional> <set>
  <stdexcept> <string> <string_view> <utility> <vector> <nlohmann/json.hpp>)
set(TOLVIK_PCH_QT ${TOLVIK_PCH_CORE}
  <QApplication> <QCheckBox> <QDir> <QFile> <QFrame> <QHBoxLayout> <QLabel> <QLocale> <QMenu>
  <QMessageBox> <QObject> <QPainter> <QPointer> <QPushButton> <QScrollBar> <QString> <QStringList>
  <QTimer> <QToolButton> <QUrl> <QVBoxLayout> <QWidget>)
set(TOLVIK_PCH_GTEST ${TOLVIK_PCH_CORE} <gtest/gtest.h> <gmock/gmock.h>)
set(TOLVIK_PCH_QTTEST ${TOLVIK_PCH_QT} <QSignalSpy> <QTemporaryDir> <QTest>)

# One static library per core folder, so a folder builds and is tested on its
# own, in a layer of the core (cmake/TolvikLayers.cmake). Every .cpp of the
# folder is picked up; new files need no CMake edit.
function(tolvik_core_module name folder)
  cmake_parse_arguments(ARG "" "LAYER" "DEPENDS;LIBS;FACE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS} ${ARG_LIBS})
  file(RELATIVE_PATH owned "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_SOURCE_DIR}/${folder}")
  list(TRANSFORM ARG_FACE PREPEND "${owned}/")
  tolvik_core_library(${name} ${ARG_LAYER} PATHS "${owned}" FACE ${ARG_FACE})
endfunction()

# What every core library gets: our warnings, the precompiled header of the
# first one (TolvikSupport), and its place in the core's layers with the files
# it owns (PATHS), from which the build holds it to its links and includes:
# no Qt, nothing of the application, nothing of a layer above. FACE: the only
# files of it that the libraries above include (see tolvik_core_layer).
function(tolvik_core_library name layer)
  cmake_parse_arguments(ARG "" "" "PATHS;FACE" ${ARGN})
  target_compile_options(${name} PRIVATE ${TOLVIK_WARNINGS})
  if(name STREQUAL "TolvikSupport")
    target_precompile_headers(${name} PRIVATE ${TOLVIK_PCH_CORE})
  else()
    target_precompile_headers(${name} REUSE_FROM TolvikSupport)
  endif()
  tolvik_core_layer(${name} ${layer} PATHS ${ARG_PATHS} FACE ${ARG_FACE})
endfunction()

# A GoogleTest program built from every .cpp of a tests folder; they share the
# precompiled header of the tests' fakes (TolvikTestSupport).
function(tolvik_test name folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${TOLVIK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TOLVIK_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
                                             TOLVIK_LOCALE_DIR="${PROJECT_BINARY_DIR}/locale")
  target_precompile_headers(${name} REUSE_FROM TolvikTestSupport)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endfunction()

# A static Qt library from every .cpp of a folder of the application or the
# widget program (moc runs on its headers), in one of the application's
# layers (cmake/TolvikLayers.cmake), which decides what it may link and include;
# CORE names the highest layer of the core it may reach, when not all of it.
function(tolvik_qt_library name folder)
  cmake_parse_arguments(ARG "" "LAYER;CORE" "DEPENDS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
  add_library(${name} STATIC ${sources})
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_compile_options(${name} PRIVATE ${TOLVIK_WARNINGS})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
  get_filename_component(absolute "${folder}" ABSOLUTE)
  tolvik_app_layer(${name} "${absolute}" "${ARG_LAYER}" CORE ${ARG_CORE})
endfunction()

# One program holds the QtTest classes of a tests folder (every *_test.cpp,
# with the folder's other .cpp files as helpers), so the application is linked
# once per folder rather than once per test. Each test file ends with
# TOLVIK_QTEST_MAIN (tests/qtsupport/QtTestMain.h), and ctest still runs each
# in a process of its own (`PROGRAM TEST`), named after the file, on the
# offscreen platform. Screenshots that a test saves go to <build>/screenshots.
# The tests named in IN_SESSION meet the real desktop services: they run
# inside scripts/test-session.sh (private D-Bus, unlocked gnome-keyring). The
# tests named in ON_DISPLAY meet a real X server: they run in such a session
# on an Xvfb display of their own, on Qt's xcb platform.
# PCH_FROM names a program whose precompiled header fits (the same Qt
# modules); without it the program compiles its own.
function(tolvik_qt_tests program folder)
  cmake_parse_arguments(ARG "" "PCH_FROM" "LIBS;IN_SESSION;ON_DISPLAY" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${folder}/*_test.cpp")
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS "${folder}/*.cpp")
  list(FILTER helpers EXCLUDE REGEX "_test\\.cpp$")
  add_executable(${program} ${tests} ${helpers} "${PROJECT_SOURCE_DIR}/tests/qtsupport/QtTestMain.cpp")
  set_target_properties(${program} PROPERTIES AUTOMOC ON)
  target_compile_options(${program} PRIVATE ${TOLVIK_WARNINGS})
  target_include_directories(${program} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${folder}")
  target_link_libraries(${program} PRIVATE ${ARG_LIBS} Qt6::Test)
  target_compile_definitions(${program} PRIVATE TOLVIK_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
                                                TOLVIK_LOCALE_DIR="${PROJECT_BINARY_DIR}/locale"
                                                TOLVIK_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots"
                                                TOLVIK_SOURCE_TESTS_DIR="${PROJECT_SOURCE_DIR}/tests")
  if(ARG_PCH_FROM)
    target_precompile_headers(${program} REUSE_FROM ${ARG_PCH_FROM})
  else()
    target_precompile_headers(${program} PRIVATE ${TOLVIK_PCH_QTTEST})
  endif()
  add_dependencies(${program} translations)
  foreach(test IN LISTS tests)
    get_filename_component(name "${test}" NAME_WE)
    set(platform offscreen)
    if(name IN_LIST ARG_ON_DISPLAY)
      set(platform xcb)
      add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/scripts/test-session.sh" --display --no-keyring --
                                    $<TARGET_FILE:${program}> ${name})
    elseif(name IN_LIST ARG_IN_SESSION)
      add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/scripts/test-session.sh" -- $<TARGET_FILE:${program}> ${name})
    else()
      add_test(NAME ${name} COMMAND ${program} ${name})
    endif()
    # Leak checking is off for Qt programs: fontconfig and the platform plugins
    # keep process-lifetime allocations that LeakSanitizer reports.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=${platform};ASAN_OPTIONS=detect_leaks=0;LANG=C.UTF-8")
    # The screenshot functions once more in a dark palette and once at the
    # Large text size (see tests/qtsupport/Screenshots.h).
    file(READ "${test}" source)
    string(REGEX MATCHALL "void [A-Za-z]*[Ss]creenshot[A-Za-z]*\\(\\)" shots "${source}")
    if(shots OR name MATCHES "_screenshots_test$")
      set(functions)
      if(NOT name MATCHES "_screenshots_test$")
        foreach(shot IN LISTS shots)
          string(REGEX REPLACE "void ([A-Za-z]+).*" "\\1" shot "${shot}")
          list(APPEND functions ${shot})
        endforeach()
        list(REMOVE_DUPLICATES functions)
      endif()
      foreach(look IN ITEMS dark large)
        add_test(NAME ${name}_${look} COMMAND ${program} ${name} ${functions})
        set_tests_properties(${name}_${look} PROPERTIES ENVIRONMENT
          "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;LANG=C.UTF-8;TOLVIK_TEST_LOOK=${look}")
      endforeach()
    endif()
  endforeach()
endfunction()

# Sets `out` to every program defined in `folder` and the folders below it.
function(tolvik_programs out folder)
  set(found "")
  get_property(targets DIRECTORY "${folder}" PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND found ${target})
    endif()
  endforeach()
  get_property(subfolders DIRECTORY "${folder}" PROPERTY SUBDIRECTORIES)
  foreach(subfolder IN LISTS subfolders)
    tolvik_programs(below "${subfolder}")
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Every program of the sanitizer build reads the leak suppressions in `file`
# by default (cmake/LsanDefaults.cpp); call it once every program is defined.
function(tolvik_leak_suppressions file)
  add_library(TolvikLsanDefaults OBJECT "${PROJECT_SOURCE_DIR}/cmake/LsanDefaults.cpp")
  target_compile_options(TolvikLsanDefaults PRIVATE ${TOLVIK_WARNINGS})
  target_compile_definitions(TolvikLsanDefaults PRIVATE TOLVIK_LSAN_SUPPRESSIONS="${file}")
  tolvik_programs(programs "${PROJECT_SOURCE_DIR}")
  foreach(program IN LISTS programs)
    target_link_libraries(${program} PRIVATE TolvikLsanDefaults)
  endforeach()
endfunction()
