# kesh_map_file(<target>)
# After each link of the executable <target>, writes <name>.map beside it: the symbol map that the
# crash report reads to name functions (generated from `nm -C` by the kmapgen tool).
find_program(KESH_NM NAMES nm REQUIRED)
function(kesh_map_file target)
  add_dependencies(${target} kmapgen)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:kmapgen> ${KESH_NM} $<TARGET_FILE:${target}>
            $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map
    COMMENT "Symbol map of ${target}"
    VERBATIM)
endfunction()
