# One static library per core folder, so a folder builds and is tested on its
# own. Every .cpp of the folder is picked up; new files need no CMake edit.
function(tolvik_core_module name folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;LIBS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_compile_options(${name} PRIVATE ${TOLVIK_WARNINGS})
    set(scope PUBLIC)
  else()
    add_library(${name} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${name} ${scope} "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} ${scope} ${ARG_DEPENDS} ${ARG_LIBS})
  # The core must build without Qt: refuse any Qt target sneaking in.
  foreach(lib IN LISTS ARG_LIBS ARG_DEPENDS)
    if(lib MATCHES "^Qt")
      message(FATAL_ERROR "${name}: the core must not link Qt (${lib})")
    endif()
  endforeach()
endfunction()

# A GoogleTest program built from every .cpp of a tests folder.
function(tolvik_test name folder)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp")
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_compile_options(${name} PRIVATE ${TOLVIK_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE TOLVIK_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
                                             TOLVIK_LOCALE_DIR="${PROJECT_BINARY_DIR}/locale")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "ASAN_OPTIONS=detect_leaks=1")
endfunction()

# A static Qt library from every .cpp of a folder of the application or the
# widget program (moc runs on its headers). An empty folder still yields a
# library, so a folder can be linked before it has sources.
function(tolvik_qt_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${folder}/*.cpp" "${folder}/*.h")
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  add_library(${name} STATIC ${sources} "${PROJECT_SOURCE_DIR}/TolvikCore/Support/Empty.cpp")
  set_target_properties(${name} PROPERTIES AUTOMOC ON)
  target_compile_options(${name} PRIVATE ${TOLVIK_WARNINGS})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_DEPENDS})
endfunction()

# One QtTest program per *_test.cpp of a tests folder (each has its own
# QTEST_MAIN), run on the offscreen platform. Screenshots that a test saves go
# to <build>/screenshots. The programs named in IN_SESSION meet the real desktop
# services: they run inside scripts/test-session.sh (private D-Bus, unlocked
# gnome-keyring).
function(tolvik_qt_tests folder)
  cmake_parse_arguments(ARG "" "" "LIBS;IN_SESSION" ${ARGN})
  file(GLOB_RECURSE tests CONFIGURE_DEPENDS "${folder}/*_test.cpp")
  file(GLOB_RECURSE helpers CONFIGURE_DEPENDS "${folder}/*.cpp")
  list(FILTER helpers EXCLUDE REGEX "_test\\.cpp$")
  foreach(test IN LISTS tests)
    get_filename_component(name "${test}" NAME_WE)
    add_executable(${name} ${test} ${helpers})
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
    target_compile_options(${name} PRIVATE ${TOLVIK_WARNINGS})
    target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}/tests" "${folder}")
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} Qt6::Test)
    target_compile_definitions(${name} PRIVATE TOLVIK_FIXTURES_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures"
                                               TOLVIK_LOCALE_DIR="${PROJECT_BINARY_DIR}/locale"
                                               TOLVIK_SCREENSHOT_DIR="${PROJECT_BINARY_DIR}/screenshots"
                                               TOLVIK_SOURCE_TESTS_DIR="${PROJECT_SOURCE_DIR}/tests")
    add_dependencies(${name} translations)
    if(name IN_LIST ARG_IN_SESSION)
      add_test(NAME ${name} COMMAND "${PROJECT_SOURCE_DIR}/scripts/test-session.sh" -- $<TARGET_FILE:${name}>)
    else()
      add_test(NAME ${name} COMMAND ${name})
    endif()
    # Leak checking is off for Qt programs: fontconfig and the platform plugins
    # keep process-lifetime allocations that LeakSanitizer reports.
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;ASAN_OPTIONS=detect_leaks=0;LANG=C.UTF-8")
  endforeach()
endfunction()
