# Shared helpers for the project's targets.

set(TESSALOOM_WARNINGS -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)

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

# tessaloom_test(<name> SOURCES ... LIBS ... [LABELS ...] [XVFB] [OWN_MAIN] [TIMEOUT s] [ARGS ...])
# A GoogleTest executable run through tests/support/isolate, which gives every test a
# fresh HOME and XDG folders and, with XVFB, a private X server of its own. OWN_MAIN is
# for tests that bring their own main() (to create a Qt application object first).
function(tessaloom_test name)
  cmake_parse_arguments(ARG "XVFB;OWN_MAIN" "TIMEOUT;SCREEN" "SOURCES;LIBS;LABELS;ARGS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${TESSALOOM_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest)
  if(NOT ARG_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  set(wrapper ${PROJECT_SOURCE_DIR}/tests/support/isolate)
  set(wrapper_args)
  if(ARG_XVFB)
    list(APPEND wrapper_args --xvfb)
    if(ARG_SCREEN)
      list(APPEND wrapper_args --screen ${ARG_SCREEN})
    endif()
  endif()
  add_test(NAME ${name} COMMAND ${wrapper} ${wrapper_args} -- $<TARGET_FILE:${name}> ${ARG_ARGS})
  set(labels ${ARG_LABELS})
  if(NOT labels)
    set(labels unit)
  endif()
  set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  if(ARG_TIMEOUT)
    set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(NOT ARG_XVFB)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
endfunction()
