# Run by ctest (see KeshTestSuites.cmake): lists the suites of one GoogleTest program and adds a
# ctest test per suite. The list is made again only when the program or these scripts changed.
set(KESH_TEST_SUITES_ADD_SCRIPT "${CMAKE_CURRENT_LIST_FILE}")

# Seconds the longer suites took in a whole run on two cores of a busy machine. Without timings
# of its own (a fresh build folder) ctest starts the costliest tests first, so that none of these
# is left to run alone at the end.
set(KESH_SUITE_COSTS
    LexTest=100 Sizes/PassTasksLarge=41 Pause/LuaOverflowReported=39 LuaDebugLib=35 MathSplineDist=35
    MathIntSqrtExhaustive=29 Opk=26 PauseAndStress/LuaOverflow=24 PackFixture=22 PoolModel=19 CodeGenTest=19
    Ssv=19 SvnTest=18 SaveGameFileTest=17 TlsfDeathTest=17 Crypto=15 PathWorld=14 LuaTableLib=14
    Codecs/PageBlockCodec=13 Stress/LuaGC=13 PathSave=13)

function(kesh_add_test_suites)
  cmake_parse_arguments(A "" "TARGET;EXECUTABLE;WORKING_DIRECTORY;TIMEOUT;CTEST_FILE" "EMULATOR;PROPERTIES" ${ARGN})
  if(NOT EXISTS "${A_EXECUTABLE}")
    add_test(${A_TARGET}_NOT_BUILT ${A_TARGET}_NOT_BUILT)
    return()
  endif()
  if(EXISTS "${A_CTEST_FILE}" AND "${A_CTEST_FILE}" IS_NEWER_THAN "${A_EXECUTABLE}"
     AND "${A_CTEST_FILE}" IS_NEWER_THAN "${CMAKE_CURRENT_LIST_FILE}"
     AND "${A_CTEST_FILE}" IS_NEWER_THAN "${KESH_TEST_SUITES_ADD_SCRIPT}")
    include("${A_CTEST_FILE}")
    return()
  endif()

  # Listing runs no test, so it needs no display: the emulator is only for the runs.
  execute_process(COMMAND "${A_EXECUTABLE}" --gtest_list_tests
                  WORKING_DIRECTORY "${A_WORKING_DIRECTORY}" TIMEOUT ${A_TIMEOUT}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "Listing the tests of ${A_EXECUTABLE} failed (${rc}):\n${out}\n${err}")
  endif()
  # Value and type comments may hold anything; names never hold '#', ';' or brackets.
  string(REGEX REPLACE "#[^\n]*" "" out "${out}")
  string(REGEX REPLACE "[][;]" "" out "${out}")
  string(REPLACE "\n" ";" lines "${out}")

  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" name)
    if(name STREQUAL "")
      continue()
    elseif(line MATCHES "^  ")
      # A suite is registered once it holds a test that runs by default.
      if(suite AND NOT suite MATCHES "(^|/)DISABLED_" AND NOT name MATCHES "^DISABLED_")
        list(APPEND suites "${suite}")
        set(suite "")
      endif()
    elseif(name MATCHES "^(.+)\\.$")
      set(suite "${CMAKE_MATCH_1}")
    endif()
  endforeach()

  set(props "")
  foreach(p IN LISTS A_PROPERTIES)
    string(APPEND props " [==[${p}]==]")
  endforeach()
  set(cmd "")
  foreach(c IN LISTS A_EMULATOR ITEMS "${A_EXECUTABLE}")
    string(APPEND cmd " [==[${c}]==]")
  endforeach()
  set(text "")
  foreach(s IN LISTS suites)
    string(APPEND text "add_test([==[${s}]==]${cmd} [==[--gtest_filter=${s}.*]==])\n"
      "set_tests_properties([==[${s}]==] PROPERTIES WORKING_DIRECTORY [==[${A_WORKING_DIRECTORY}]==]${props})\n")
    foreach(cost IN LISTS KESH_SUITE_COSTS)
      if(cost MATCHES "^(.+)=([0-9]+)$" AND CMAKE_MATCH_1 STREQUAL s)
        string(APPEND text "set_tests_properties([==[${s}]==] PROPERTIES COST ${CMAKE_MATCH_2})\n")
      endif()
    endforeach()
  endforeach()
  file(WRITE "${A_CTEST_FILE}" "${text}")
  include("${A_CTEST_FILE}")
endfunction()
