# Run after the link of the installer program (image_pack.cmake):
#   cmake -DPACKER=<vantor-imagepack> -DSTAGE=<stage object> -DPROGRAM=<program>
#         -DKEEP=<section,section,...> -P pack_program.cmake
# The linked program is renamed to <name>.linked.exe and packed into
# <program>. When packing fails the program is missing, so the next build
# links it again instead of shipping the unpacked one as if packed.
cmake_minimum_required(VERSION 3.25)
foreach(required PACKER STAGE PROGRAM)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "pack_program: ${required} is required")
  endif()
endforeach()
if(NOT EXISTS ${PACKER})
  file(REMOVE ${PROGRAM})
  message(FATAL_ERROR "pack_program: ${PACKER} is missing: build the host tree first (scripts/build does)")
endif()
get_filename_component(folder ${PROGRAM} DIRECTORY)
get_filename_component(name ${PROGRAM} NAME_WE)
set(linked ${folder}/${name}.linked.exe)
file(RENAME ${PROGRAM} ${linked})
set(arguments --stage ${STAGE})
string(REPLACE "," ";" keep "${KEEP}")
foreach(section IN LISTS keep)
  list(APPEND arguments --keep ${section})
endforeach()
execute_process(COMMAND ${PACKER} ${arguments} ${linked} ${PROGRAM} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  file(REMOVE ${PROGRAM})
  message(FATAL_ERROR "pack_program: packing ${linked} failed; ${PROGRAM} was not written")
endif()
