# Packing of the installer program after its link: the host tree's
# vantor-imagepack stores the program's code and data compressed behind the
# unpacking stage (tools/image_pack). The program as linked stays beside it
# as <name>.linked.exe (for a debugger, and for tests that repack it).
#
#   vantor_image_pack(<target> KEEP <section>...)
#
# KEEP names sections left as they are: data other programs find by reading
# the file.
set(VANTOR_IMAGE_PACK_STAGE ${CMAKE_SOURCE_DIR}/tools/image_pack/stage/unpack_stage.c)

function(vantor_image_pack target)
  cmake_parse_arguments(PACK "" "" "KEEP" ${ARGN})
  if(NOT TARGET vantor_unpack_stage)
    # One object of code alone: no function sections, no library calls the
    # compiler might slip in, no unwind tables, no link-time form.
    add_library(vantor_unpack_stage OBJECT ${VANTOR_IMAGE_PACK_STAGE})
    target_compile_options(vantor_unpack_stage PRIVATE ${VANTOR_WARNINGS} -fno-function-sections -ffreestanding
      -fno-builtin -fno-jump-tables -fno-asynchronous-unwind-tables -fno-stack-protector
      -fno-tree-loop-distribute-patterns -fno-ident -fno-lto)
  endif()
  add_dependencies(${target} vantor_unpack_stage)
  # A changed stage or packer packs the program again.
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS
    $<TARGET_OBJECTS:vantor_unpack_stage> ${VANTOR_IMAGE_PACK_TOOL})
  list(JOIN PACK_KEEP "," keep)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPACKER=${VANTOR_IMAGE_PACK_TOOL} -DSTAGE=$<TARGET_OBJECTS:vantor_unpack_stage>
            -DPROGRAM=$<TARGET_FILE:${target}> -DKEEP=${keep} -P ${CMAKE_SOURCE_DIR}/cmake/pack_program.cmake
    VERBATIM)
endfunction()
