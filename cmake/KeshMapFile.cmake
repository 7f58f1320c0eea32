# kesh_map_file(<target>)
# After each link of the executable <target>, writes <name>.map beside it: the symbol map that the
# crash report reads to name functions (generated from `nm -C` by the kmapgen tool).
find_program(KESH_NM NAMES nm REQUIRED)
function(kesh_map_file target)
  add_dependencies(${target} kmapgen)
  # The map's addresses are rebased by the program's load bias from an image base at 0, as a
  # position-independent program has it (sanitizer builds link the others at a fixed address).
  target_link_options(${target} PRIVATE -pie)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:kmapgen> ${KESH_NM} $<TARGET_FILE:${target}>
            $<TARGET_FILE_DIR:${target}>/$<TARGET_FILE_BASE_NAME:${target}>.map
    COMMENT "Symbol map of ${target}"
    VERBATIM)
endfunction()
