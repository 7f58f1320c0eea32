# kesh_pack(<target> OUTPUT <pack file> SOURCE <folder> [COMPRESS none|lz4|lz4hc|zlib|zstd] [LEVEL <n>])
# Builds a pack (.opk) from a folder with the engine's opk tool at build time. The target is part
# of ALL; the pack is rebuilt when a file below the folder or the tool changes.
function(kesh_pack target)
  cmake_parse_arguments(P "" "OUTPUT;SOURCE;COMPRESS;LEVEL" "" ${ARGN})
  if(NOT P_OUTPUT OR NOT P_SOURCE)
    message(FATAL_ERROR "kesh_pack(${target}): OUTPUT and SOURCE are required")
  endif()
  if(NOT P_COMPRESS)
    set(P_COMPRESS none)
  endif()
  set(level_args)
  if(DEFINED P_LEVEL)
    set(level_args -l ${P_LEVEL})
  endif()
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${P_SOURCE}/*)
  get_filename_component(out_dir ${P_OUTPUT} DIRECTORY)
  add_custom_command(
    OUTPUT ${P_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${out_dir}
    COMMAND $<TARGET_FILE:opk> create ${P_OUTPUT} ${P_SOURCE} -c ${P_COMPRESS} ${level_args}
    DEPENDS opk ${inputs}
    COMMENT "Packing ${P_SOURCE} into ${P_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${P_OUTPUT})
endfunction()
