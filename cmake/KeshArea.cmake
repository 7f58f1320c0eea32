# Sources are compiled in batches (CMake's unity build: one translation unit includes several
# .cpp files), which parses the shared headers and instantiates their inline and template code
# once per batch instead of once per file; 0 compiles each file alone. Files of a batch share
# one scope: names at file scope (in anonymous namespaces too) and macros must differ between the
# files of a folder. A clash still builds (cmake/unityFallback.sh compiles that batch's files one
# by one and says so); rename the clash, or keep the file out of batching by listing it in
# KESH_UNBATCHED_SOURCES. Files with their own compile options or definitions are never batched.
set(KESH_AREA_BATCH_SIZE 8 CACHE STRING "Engine files per compiled batch (0: no batching)")
set(KESH_TEST_BATCH_SIZE 8 CACHE STRING "Test files per compiled batch (0: no batching)")

# Engine files whose file-scope helpers clash with a neighbour's (same names, names a
# neighbour's using-directive makes ambiguous, or the two argument-reader structs of the script
# helpers and the asynchronous operations): compiled alone.
set(KESH_UNBATCHED_SOURCES
  Kesh/collision/colVolumeQueries.cpp
  Kesh/data/luaPStrLib.cpp
  Kesh/data/luaSerialize.cpp
  Kesh/data/luaTableExt.cpp
  Kesh/input/inWindow.cpp
  Kesh/input/luaXInput.cpp
  Kesh/math/luaPoint.cpp
  Kesh/math/luaQuatRand.cpp
  Kesh/objects/luaConeWalk.cpp
  Kesh/objects/luaObjAnim.cpp
  Kesh/objects/luaObjAttach.cpp
  Kesh/objects/luaObjBounds.cpp
  Kesh/objects/luaObjCollections.cpp
  Kesh/objects/luaObjDump.cpp
  Kesh/objects/luaObjEffects.cpp
  Kesh/objects/luaObjLookat.cpp
  Kesh/objects/luaObjMotion.cpp
  Kesh/objects/luaObjOrientation.cpp
  Kesh/objects/luaObjParticles.cpp
  Kesh/objects/luaObjPosition.cpp
  Kesh/objects/luaObjSpots.cpp
  Kesh/objects/luaObjVisual.cpp
  Kesh/objects/luaObjects.cpp
  Kesh/objects/luaQuery.cpp
  Kesh/objects/luaQueryFuncs.cpp
  Kesh/objects/objPersist.cpp
  Kesh/pathfind/luaMapQuery.cpp
  Kesh/raster/luaXMGridUnary.cpp
  Kesh/raster/rgGrid.cpp
  Kesh/raster/rgGridStats.cpp
  Kesh/raster/rgUnaryOps.cpp
  Kesh/script/luaAsyncFile.cpp
  Kesh/script/luaAsyncPack.cpp
  Kesh/script/luaAsyncParams.cpp
  Kesh/script/luaHelpers.cpp
  Kesh/script/luaThreads.cpp
  Kesh/session/sesSceneParams.cpp
  Kesh/terrain/geTerrainEdits.cpp
  Tamb/fs/fsPool.cpp
  Tamb/math/mathSplineDist.cpp
  Tamb/math/mathSplineTools.cpp
  Vell/assets/vaTextureHeaders.cpp
  Vell/core/reShadowEngine.cpp
  # Has its own options in the sanitized builds; alone in every build keeps the batches alike.
  Vell/effects/reClusteredLights.cpp
  Vell/effects/reEnvBlend.cpp
  Vell/effects/reShadowMap.cpp
  Vell/effects/reSunShadowApply.cpp
  Vell/effects/reSunShadow.cpp
  Vell/scene/reRenderObj.cpp
  Vell/scene/reRenderQueue.cpp
  Vell/scene/reShadowBias.cpp
  # Test files with the same file-scope helpers as a neighbour.
  tests/Kesh/raster/rgGridStatsTest.cpp
  tests/Kesh/raster/rgGridTest.cpp
  tests/Kesh/raster/rgLogicOpsTest.cpp
  tests/Kesh/raster/rgNeighbourTest.cpp
  tests/Kesh/raster/rgQueriesTest.cpp
  tests/Kesh/raster/rgResampleTest.cpp)

function(kesh_batch_sources target size)
  if(size GREATER 0)
    foreach(f IN LISTS KESH_UNBATCHED_SOURCES)
      if(EXISTS ${PROJECT_SOURCE_DIR}/${f})
        # CMake 3.25 ignores SKIP_UNITY_BUILD_INCLUDE; a file with its own definitions is never
        # batched.
        set_property(SOURCE ${PROJECT_SOURCE_DIR}/${f} TARGET_DIRECTORY ${target}
                     APPEND PROPERTY COMPILE_DEFINITIONS KESH_UNBATCHED)
      endif()
    endforeach()
    set(launcher bash ${PROJECT_SOURCE_DIR}/cmake/unityFallback.sh ${KESH_CCACHE_LAUNCHER})
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${size}
      CXX_COMPILER_LAUNCHER "${launcher}")
    # A batch includes its files, so a type in an anonymous namespace no longer sits in the main
    # file; that is what the warning is about, and each batch is still one object.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
    endif()
  endif()
endfunction()

# kesh_area(<target> [NO_BATCH] [DEPS <targets...>])
# Builds one area of the engine as a static library from every source below the calling folder.
# An area with no sources yet is an INTERFACE library so that dependents still link.
function(kesh_area target)
  cmake_parse_arguments(A "NO_BATCH" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  if(srcs)
    add_library(${target} STATIC ${srcs})
    target_include_directories(${target} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS} Threads::Threads)
    if(NOT A_NO_BATCH)
      kesh_batch_sources(${target} ${KESH_AREA_BATCH_SIZE})
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS} Threads::Threads)
  endif()
endfunction()

# The ThreadSanitizer build runs only the tests its test preset names (CMakePresets.json), so its
# test programs are built from the files holding such a test and the files holding none (fixtures,
# helpers); parameterised tests are named by their instantiation, so their files always stay.
if(CMAKE_CXX_FLAGS MATCHES "-fsanitize=thread")
  file(READ ${PROJECT_SOURCE_DIR}/CMakePresets.json presets)
  string(JSON n LENGTH "${presets}" testPresets)
  math(EXPR last "${n} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${presets}" testPresets ${i} name)
    if(name STREQUAL "tsan")
      string(JSON KESH_TSAN_TEST_FILTER ERROR_VARIABLE err GET "${presets}" testPresets ${i} filter include name)
    endif()
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/CMakePresets.json)
endif()

function(kesh_tsan_test_sources var)
  set(kept "")
  foreach(src IN LISTS ${var})
    file(STRINGS ${src} tests REGEX "^[ \t]*TEST(_F|_P)?[ \t]*\\(")
    set(keep FALSE)
    if(NOT tests)
      set(keep TRUE)
    endif()
    foreach(line IN LISTS tests)
      if(line MATCHES "TEST_P" OR NOT line MATCHES "\\([ \t]*([A-Za-z0-9_]+)[ \t]*,[ \t]*([A-Za-z0-9_]+)")
        set(keep TRUE)
      elseif("${CMAKE_MATCH_1}.${CMAKE_MATCH_2}" MATCHES "${KESH_TSAN_TEST_FILTER}")
        set(keep TRUE)
      endif()
    endforeach()
    if(keep)
      list(APPEND kept ${src})
    endif()
  endforeach()
  set(${var} ${kept} PARENT_SCOPE)
endfunction()

# Test files are batched as the engine's are (KESH_TEST_BATCH_SIZE; see kesh_batch_sources);
# a test file is taken out of batching in tests/CMakeLists.txt.

# kesh_tests(<area-folder> <target> <libs...> [EMULATOR <command>])
# One GoogleTest executable per area, from every .cpp below tests/<area-folder>; EMULATOR is a
# command that every run of the program goes through.
function(kesh_tests folder target)
  cmake_parse_arguments(A "" "" "EMULATOR" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  if(KESH_TSAN_TEST_FILTER)
    kesh_tsan_test_sources(srcs)
  endif()
  # Only testPaths.cpp is compiled with the folders in it (see testPaths.h).
  set(paths ${PROJECT_SOURCE_DIR}/tests/testPaths.cpp)
  set_source_files_properties(${paths} PROPERTIES COMPILE_DEFINITIONS
    "KESH_TEST_SOURCE_DIR=\"${PROJECT_SOURCE_DIR}\";KESH_TEST_BINARY_DIR=\"${PROJECT_BINARY_DIR}\"")
  add_executable(${target} ${srcs} ${paths})
  target_link_libraries(${target} PRIVATE ${A_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(A_EMULATOR)
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${A_EMULATOR}")
  endif()
  target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/${folder} ${CMAKE_CURRENT_SOURCE_DIR})
  target_compile_definitions(${target} PRIVATE
    KESH_SOURCE_DIR=kesh_test::SourceDir\(\) KESH_BINARY_DIR=kesh_test::BinaryDir\(\))
  # The test framework, the standard headers most tests use and the folders' declarations,
  # compiled once per target (named as include paths find them: the cache sees no folder).
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <algorithm> <atomic> <chrono> <cstdint>
    <cstring> <filesystem> <fstream> <functional> <map> <memory> <string> <thread> <vector> <testPaths.h>)
  # clang stamps a precompiled header with its build time, which ccache would not match.
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(${target} PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
  endif()
  kesh_batch_sources(${target} ${KESH_TEST_BATCH_SIZE})
  # Line tables and function names are all a failing test's trace needs; full debug information
  # costs the test programs a good part of their compile and link time.
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-g1>)
  # The ThreadSanitizer build optimises the engine (its preset's -O1) but not the test files: at
  # -O0 they compile in about two thirds of the time, and the code under test is the engine's.
  if(KESH_TSAN_TEST_FILTER)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  kesh_discover_tests(${target} DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS ${folder})
endfunction()
