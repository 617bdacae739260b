# qvt_embed_version_resource(<target> <source.ver>)
#
# Builds the binary version block from <source.ver> with tools/verres_gen and links it into
# <target> as the ELF section ".qvt_version", where the version reader looks for it. The section
# is allocated and flagged "retain" (the "R" flag), so neither `strip` nor `--gc-sections`
# removes it. Call it in the directory that defines <target>; the project must enable ASM.
function(qvt_embed_version_resource target source)
  if(NOT TARGET ${target})
    message(FATAL_ERROR "qvt_embed_version_resource: no target named ${target}")
  endif()
  if(NOT TARGET verres_gen)
    message(FATAL_ERROR "qvt_embed_version_resource: tools/verres_gen is not defined yet")
  endif()
  get_property(languages GLOBAL PROPERTY ENABLED_LANGUAGES)
  if(NOT "ASM" IN_LIST languages)
    message(FATAL_ERROR "qvt_embed_version_resource: enable the ASM language in project()")
  endif()
  get_filename_component(source "${source}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")

  set(dir "${CMAKE_CURRENT_BINARY_DIR}/${target}_version")
  set(bin "${dir}/version.bin")
  set(asm "${dir}/version.S")
  add_custom_command(
    OUTPUT "${bin}"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${dir}"
    COMMAND verres_gen "${source}" "${bin}"
    DEPENDS verres_gen "${source}"
    COMMENT "Building the version resource of ${target}"
    VERBATIM)

  # .incbin takes a quoted assembler string: escape what the quotes would otherwise end.
  string(REPLACE "\\" "\\\\" quoted "${bin}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  set(content "\t.section .qvt_version,\"aR\",@progbits
\t.balign 4
\t.incbin \"${quoted}\"
\t.section .note.GNU-stack,\"\",@progbits
")
  # Rewritten only when it changes, so a new configure run does not rebuild the target.
  set(old_content "")
  if(EXISTS "${asm}")
    file(READ "${asm}" old_content)
  endif()
  if(NOT old_content STREQUAL content)
    file(WRITE "${asm}" "${content}")
  endif()
  set_source_files_properties("${bin}" PROPERTIES HEADER_FILE_ONLY ON)
  set_source_files_properties("${asm}" PROPERTIES OBJECT_DEPENDS "${bin}")
  # Listing the .bin as a source ties its custom command to the target.
  target_sources(${target} PRIVATE "${asm}" "${bin}")
  # Lets a test program know that it carries the resource.
  target_compile_definitions(${target} PRIVATE QVT_VERSION_RESOURCE_EMBEDDED)
endfunction()
