# lumivo_label_tests(TARGET label...): gives every test discovered in TARGET the
# labels. They cannot go through gtest_discover_tests' PROPERTIES: its list is
# flattened on the way, so a second label would turn into a property name. ctest
# reads this file after the discovered tests, whose names are in TARGET_TESTS.
# The target lumivo_tests_<label> builds every test program of that label, so
# that a sanitizer pass builds only what it runs.
function(lumivo_label_tests name)
  set(file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${file}"
    "if(${name}_TESTS)\n"
    "  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARGN}\")\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${file}")
  foreach(label IN LISTS ARGN)
    if(NOT TARGET lumivo_tests_${label})
      add_custom_target(lumivo_tests_${label})
    endif()
    add_dependencies(lumivo_tests_${label} ${name})
  endforeach()
endfunction()

# lumivo_core_test(NAME [POSIX] [ENVIRONMENT NAME=value] src...): a GoogleTest executable on the core library
# alone. Labels: "core" always (the sanitizer pass runs these), plus any given with
# LABELS, e.g. "concurrency" for the tests the ThreadSanitizer pass runs. POSIX marks
# tests that are POSIX by nature (fork, pseudo-terminals, FIFOs, renameat2, signals):
# labelled "posix", and not built for Windows.
function(lumivo_core_test name)
  if(NOT LUMIVO_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "POSIX" "TIMEOUT;ENVIRONMENT" "LABELS" ${ARGN})
  if(arg_POSIX)
    if(WIN32)
      return()
    endif()
    list(APPEND arg_LABELS posix)
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  # ENVIRONMENT: one "NAME=value" the tests run with.
  set(environment "")
  if(arg_ENVIRONMENT)
    set(environment ENVIRONMENT "${arg_ENVIRONMENT}")
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE lumivo_test_support GTest::gtest GTest::gtest_main GTest::gmock)
  # The same manifest as the programs: UTF-8 arguments and "A" calls.
  lumivo_windows_resources(${name} "Lumivo tests")
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${arg_TIMEOUT} ${environment})
  lumivo_label_tests(${name} core ${arg_LABELS})
endfunction()

# lumivo_gui_test(NAME [QT] [POSIX] src...): a GoogleTest executable with real
# windows, driven through the control layer (desktop/ui) on the widget set of
# the build: Qt's offscreen platform on Linux, the Win32 set under wine (with
# an X display) on Windows; tests/gui_test_main.cpp makes the program's hold on
# the windowing system. QT marks tests of the Qt widget set itself, which reach
# its widgets; POSIX, tests that need POSIX calls of their own (labelled
# "posix", not built for Windows).
function(lumivo_gui_test name)
  if(NOT LUMIVO_BUILD_TESTS OR NOT LUMIVO_BUILD_GUI)
    return()
  endif()
  if(WIN32 AND NOT LUMIVO_WINDOWS_GUI_TESTS)
    return()
  endif()
  cmake_parse_arguments(arg "QT;POSIX" "TIMEOUT" "LABELS;ENVIRONMENT" ${ARGN})
  if(arg_POSIX)
    if(WIN32)
      return()
    endif()
    list(APPEND arg_LABELS posix)
  endif()
  # Tests of the Qt widget set exist only where that set is the build's.
  if(arg_QT AND NOT LUMIVO_UI STREQUAL "qt")
    return()
  endif()
  if(NOT arg_TIMEOUT)
    set(arg_TIMEOUT 120)
  endif()
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS} ${PROJECT_SOURCE_DIR}/tests/gui_test_main.cpp)
  target_link_libraries(${name} PRIVATE lumivo_gui lumivo_test_support GTest::gtest GTest::gmock)
  if(arg_QT)
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Test)
  endif()
  lumivo_windows_resources(${name} "Lumivo window tests" DESKTOP)
  # Under wine every test program shares one desktop, where the active window
  # and the keyboard focus are one for all: the window tests run one at a time
  # there (the core tests still beside them). Qt's offscreen platform has one
  # desktop per program.
  set(lock "")
  if(WIN32)
    set(lock RESOURCE_LOCK desktop)
  endif()
  set(environment QT_QPA_PLATFORM=offscreen ${arg_ENVIRONMENT})
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 60
    NO_PRETTY_VALUES
    PROPERTIES TIMEOUT ${arg_TIMEOUT}
               ENVIRONMENT "${environment}"
               ${lock})
  lumivo_label_tests(${name} gui ${arg_LABELS})
endfunction()
