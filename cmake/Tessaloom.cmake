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

# tessaloom_library(<name> SOURCES ... [PUBLIC_LIBS ...] [PRIVATE_LIBS ...])
# Makes the static library tessaloom_<name> from sources of the src/ folder it is made
# in. Headers are included as "<folder>/Name.h", and each library offers only its own
# folder's headers: its include root (in the build tree) holds nothing but a link to that
# folder, so a folder sees the headers of exactly the folders it links, and an include
# from a folder it does not link fails to compile. scripts/layering checks the same
# from the links written below, without a build.
function(tessaloom_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(tessaloom_${name} STATIC ${ARG_SOURCES})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "/.*" "" folder "${folder}")
  set(include_root ${PROJECT_BINARY_DIR}/include/${folder})
  file(MAKE_DIRECTORY ${include_root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/src/${folder} ${include_root}/${folder} SYMBOLIC)
  target_include_directories(tessaloom_${name} PUBLIC ${include_root})
  target_compile_options(tessaloom_${name} PRIVATE ${TESSALOOM_WARNINGS})
  target_link_libraries(tessaloom_${name} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  set_property(GLOBAL APPEND PROPERTY TESSALOOM_LIBRARIES tessaloom_${name})
  set_target_properties(tessaloom_${name} PROPERTIES TESSALOOM_FOLDER ${folder})
endfunction()

# Writes BUILD/tessaloom-links.txt for scripts/layering: per library of ours, its folder,
# the libraries of ours it links, and those it passes on to its users (its public links).
# Runs once every folder has been read, so links added after tessaloom_library count.
function(tessaloom_write_links)
  get_property(libraries GLOBAL PROPERTY TESSALOOM_LIBRARIES)
  set(text "")
  foreach(library IN LISTS libraries)
    get_target_property(folder ${library} TESSALOOM_FOLDER)
    foreach(property IN ITEMS LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(linked ${library} ${property})
      set(ours_${property})
      foreach(other IN LISTS linked)
        # A static library's private links reach its users as $<LINK_ONLY:...>: for
        # linking, never for headers.
        if(other IN_LIST libraries)
          list(APPEND ours_${property} ${other})
        endif()
      endforeach()
      list(JOIN ours_${property} " " ours_${property})
    endforeach()
    set(links ${ours_LINK_LIBRARIES})
    set(passed_on ${ours_INTERFACE_LINK_LIBRARIES})
    string(APPEND text "${library} ${folder} | ${links} | ${passed_on}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/tessaloom-links.txt.new "${text}")
  file(COPY_FILE ${PROJECT_BINARY_DIR}/tessaloom-links.txt.new ${PROJECT_BINARY_DIR}/tessaloom-links.txt ONLY_IF_DIFFERENT)
  file(REMOVE ${PROJECT_BINARY_DIR}/tessaloom-links.txt.new)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL tessaloom_write_links)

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
