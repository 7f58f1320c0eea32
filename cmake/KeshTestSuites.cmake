# kesh_discover_tests(<target> [PER_TEST] [DISCOVERY_TIMEOUT <s>] [WORKING_DIRECTORY <dir>]
#                     [PROPERTIES ...])
# Registers a GoogleTest program with ctest. With KESH_TESTS_PER_SUITE (the default) each test
# suite is one ctest test running `--gtest_filter=<Suite>.*` in one process: a sanitized process
# costs about a second to start on a small machine, and there are far fewer suites than tests.
# Suites are listed from the built program when ctest starts, so new tests need no registration;
# a failing test is named in GoogleTest's output. Without it (the ThreadSanitizer build, whose
# test filter names single tests) every test is its own ctest test as gtest_discover_tests makes;
# PER_TEST asks for that too, for programs whose tests each need a fresh process.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  set(kesh_per_suite_default OFF)
else()
  set(kesh_per_suite_default ON)
endif()
option(KESH_TESTS_PER_SUITE "One ctest test per GoogleTest suite instead of per test"
       ${kesh_per_suite_default})

set(KESH_TEST_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KeshTestSuitesAdd.cmake)

function(kesh_discover_tests target)
  cmake_parse_arguments(A "PER_TEST" "DISCOVERY_TIMEOUT;WORKING_DIRECTORY;DISCOVERY_MODE" "PROPERTIES" ${ARGN})
  if(A_PER_TEST OR NOT KESH_TESTS_PER_SUITE)
    list(REMOVE_ITEM ARGN PER_TEST)
    gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST ${ARGN})
    return()
  endif()
  if(A_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "kesh_discover_tests: unknown arguments ${A_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT A_DISCOVERY_TIMEOUT)
    set(A_DISCOVERY_TIMEOUT 60)
  endif()
  if(NOT A_WORKING_DIRECTORY)
    set(A_WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  endif()
  get_property(emulator TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR)

  set(base ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites)
  string(CONCAT content
    "include([==[${KESH_TEST_SUITES_SCRIPT}]==])\n"
    "kesh_add_test_suites(\n"
    "  TARGET [==[${target}]==]\n"
    "  EXECUTABLE [==[$<TARGET_FILE:${target}>]==]\n"
    "  EMULATOR [==[${emulator}]==]\n"
    "  WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==]\n"
    "  PROPERTIES [==[${A_PROPERTIES}]==]\n"
    "  TIMEOUT [==[${A_DISCOVERY_TIMEOUT}]==]\n"
    "  CTEST_FILE [==[${base}_tests.cmake]==])\n")
  file(GENERATE OUTPUT ${base}_include.cmake CONTENT "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${base}_include.cmake)
endfunction()
