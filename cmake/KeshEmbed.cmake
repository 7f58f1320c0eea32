# kesh_embed_resources(<target> MODULE <name> BASE <folder> FILES <files...>)
# Links the files into <target> as a resource module for the resource file system: each file is
# named by its path below BASE ('/' separators) and is found with Tamb::FindResourceModule(<name>).
function(kesh_embed_resources target)
  cmake_parse_arguments(E "" "MODULE;BASE" "FILES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/res_${E_MODULE}.cpp)
  set(abs_files)
  foreach(f ${E_FILES})
    get_filename_component(a ${f} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND abs_files ${a})
  endforeach()
  get_filename_component(base ${E_BASE} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out} -DMODULE=${E_MODULE} -DBASE=${base} "-DFILES=${abs_files}"
            -P ${PROJECT_SOURCE_DIR}/cmake/KeshEmbedGen.cmake
    DEPENDS ${abs_files} ${PROJECT_SOURCE_DIR}/cmake/KeshEmbedGen.cmake
    COMMENT "Embedding resource module ${E_MODULE}"
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
