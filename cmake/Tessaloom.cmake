# SPDX-License-Identifier: GPL-3.0-or-later
# Shared helpers for the project's targets.

set(TESSALOOM_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

# Instrumented code runs a few times slower, so the time bounds of the tests grow by
# this factor in such a build: ctest's time-out, and through TESSALOOM_TIME_SCALE in the
# test's environment the waits of the test scripts (tests/support/wait.sh) and of the
# end-to-end programs. The bounds are for a hang, not for speed. A build made with
# sanitizer flags of its own (ThreadSanitizer through CMAKE_CXX_FLAGS) counts as one;
# -DTESSALOOM_TIME_SCALE=N sets the factor outright.
if(DEFINED TESSALOOM_TIME_SCALE)
elseif(TESSALOOM_SANITIZE OR CMAKE_CXX_FLAGS MATCHES "-fsanitize=")
  set(TESSALOOM_TIME_SCALE 4)
else()
  set(TESSALOOM_TIME_SCALE 1)
endif()

# tessaloom_scale_time(<test>...)
# Gives each test the build's time scale: its TIMEOUT (when it has one) multiplied, and
# TESSALOOM_TIME_SCALE in its environment. Call it in the folder that added the tests.
function(tessaloom_scale_time)
  foreach(test IN LISTS ARGN)
    get_test_property(${test} TIMEOUT timeout)
    if(timeout)
      math(EXPR timeout "${timeout} * ${TESSALOOM_TIME_SCALE}")
      set_tests_properties(${test} PROPERTIES TIMEOUT ${timeout})
    endif()
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment)
      set(environment)
    endif()
    list(APPEND environment TESSALOOM_TIME_SCALE=${TESSALOOM_TIME_SCALE})
    set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
  endforeach()
endfunction()

# tessaloom_library(<folder> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Makes the static library tessaloom_<folder>; its headers are included as
# "<folder>/Name.h" from the src/ root.
function(tessaloom_library folder)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(tessaloom_${folder} STATIC ${ARG_SOURCES})
  target_include_directories(tessaloom_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(tessaloom_${folder} PRIVATE ${TESSALOOM_WARNINGS})
  target_link_libraries(tessaloom_${folder} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# tessaloom_test(<name> SOURCES ... LIBS ... [LABELS ...] [XVFB [SCREEN WxHxD]] [WAYLAND]
#                [APP none|core|gui|widgets] [TIMEOUT s] [ENVIRONMENT VAR=value ...] [ARGS ...])
# A GoogleTest executable with the shared entry point of tests/support, which creates
# the Qt application object named by APP (default gui) before running the tests. It is
# run through tests/support/isolate, which gives every test a fresh HOME and XDG
# folders and, with XVFB, a private X server of its own; without XVFB it gets Qt's
# offscreen platform. With WAYLAND it runs inside scripts/wayland/wl-stack.sh instead: a
# private headless sway with PipeWire and xdg-desktop-portal on a session bus of its own,
# with Qt's wayland platform; such tests are labelled "wayland" unless LABELS says otherwise.
function(tessaloom_test name)
  cmake_parse_arguments(ARG "XVFB;WAYLAND" "TIMEOUT;SCREEN;APP" "SOURCES;LIBS;LABELS;ARGS;ENVIRONMENT" ${ARGN})
  set(app_kinds none core gui widgets)
  if(NOT ARG_APP)
    set(ARG_APP gui)
  endif()
  list(FIND app_kinds ${ARG_APP} app_kind)
  if(app_kind LESS 0)
    message(FATAL_ERROR "tessaloom_test(${name}): APP must be one of ${app_kinds}")
  endif()
  add_executable(${name} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/support/TestMain.cpp)
  target_compile_definitions(${name} PRIVATE TESSALOOM_TEST_APP=${app_kind})
  target_compile_options(${name} PRIVATE ${TESSALOOM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} tessaloom_test_support GTest::gtest)
  if(app_kind EQUAL 3)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
  elseif(app_kind EQUAL 2)
    target_link_libraries(${name} PRIVATE Qt6::Gui)
  endif()
  set(wrapper ${PROJECT_SOURCE_DIR}/tests/support/isolate)
  set(wrapper_args)
  if(ARG_XVFB)
    list(APPEND wrapper_args --xvfb)
    if(ARG_SCREEN)
      list(APPEND wrapper_args --screen ${ARG_SCREEN})
    endif()
  endif()
  if(ARG_XVFB AND ARG_WAYLAND)
    message(FATAL_ERROR "tessaloom_test(${name}): XVFB and WAYLAND exclude each other")
  endif()
  set(stack)
  if(ARG_WAYLAND)
    set(stack ${PROJECT_SOURCE_DIR}/scripts/wayland/wl-stack.sh)
  endif()
  add_test(NAME ${name} COMMAND ${wrapper} ${wrapper_args} -- ${stack} $<TARGET_FILE:${name}> ${ARG_ARGS})
  set(labels ${ARG_LABELS})
  if(NOT labels AND ARG_WAYLAND)
    set(labels wayland)
  elseif(NOT labels)
    set(labels unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  # The programs of the headless tests, which scripts/test builds alone in the
  # sanitizer tree (target unit_test_programs).
  if("unit" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY TESSALOOM_UNIT_TEST_PROGRAMS ${name})
  endif()
  # Likewise the end-to-end test programs (target e2e_test_programs).
  if("e2e" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY TESSALOOM_E2E_TEST_PROGRAMS ${name})
  endif()
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  set(environment ${ARG_ENVIRONMENT})
  if(ARG_WAYLAND)
    list(APPEND environment QT_QPA_PLATFORM=wayland)
  elseif(NOT ARG_XVFB)
    list(APPEND environment QT_QPA_PLATFORM=offscreen)
  endif()
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
  tessaloom_scale_time(${name})
endfunction()
