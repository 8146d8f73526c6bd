# Run after the link of a program with delay-loaded libraries
# (delay_load.cmake): cmake -DMAP=<link map> -DFOLDER=<delay-load libraries>
#   -DPROGRAM=<program> -DOBJDUMP=<objdump> -DLIBRARIES=<name,name,...> -P
#
# An import of a delay-load library has two parts in the library member of
# its function: the import pointer, which starts out pointing at a few bytes
# of loading code, and that code. Where the linker keeps the pointer but
# drops the code (a call through the import pointer in 32-bit code, see
# delay_load.cmake), the program jumps to address 0 at its first call of the
# function. This check fails the build instead, naming the members. It also
# fails when one of the libraries is in the program's import table, loaded
# with the program after all (another import library came first).
cmake_minimum_required(VERSION 3.25)
foreach(required MAP FOLDER PROGRAM OBJDUMP LIBRARIES)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "check_delay_load: ${required} is required")
  endif()
endforeach()
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE headers RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "check_delay_load: cannot read the headers of ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" imported "${headers}")
string(REPLACE "," ";" libraries "${LIBRARIES}")
foreach(entry IN LISTS imported)
  string(REGEX REPLACE "DLL Name: ([^.]+)\\..*" "\\1" module "${entry}")
  string(TOLOWER "${module}" module)
  if(module IN_LIST libraries)
    message(FATAL_ERROR "check_delay_load: ${PROGRAM} imports ${module} with the program, not at its first use")
  endif()
endforeach()
file(READ ${MAP} text)
string(FIND "${text}" "Discarded input sections" discarded_start)
string(FIND "${text}" "Linker script and memory map" kept_start)
if(discarded_start LESS 0 OR kept_start LESS 0 OR kept_start LESS discarded_start)
  message(FATAL_ERROR "check_delay_load: ${MAP} is not a link map")
endif()
math(EXPR discarded_length "${kept_start} - ${discarded_start}")
string(SUBSTRING "${text}" ${discarded_start} ${discarded_length} discarded)
string(SUBSTRING "${text}" ${kept_start} -1 kept)

get_filename_component(folder_name ${FOLDER} NAME)
set(member_pattern "${folder_name}/lib[A-Za-z0-9_]+\\.a\\([A-Za-z0-9_]+\\.o\\)")
# Dropped code: a .text section of non-zero size.
string(REGEX MATCHALL "\n \\.text +0x[0-9a-f]+ +0x[0-9a-f]*[1-9a-f][0-9a-f]* +[^\n]*${member_pattern}" dropped
       "${discarded}")
set(broken)
foreach(entry IN LISTS dropped)
  string(REGEX MATCH "${member_pattern}" member "${entry}")
  string(REGEX REPLACE "([][()+.*^$?\\\\])" "\\\\\\1" member_regex "${member}")
  if(kept MATCHES "\n \\.idata\\$5 +0x[0-9a-f]+ +0x[0-9a-f]+ +[^\n]*${member_regex}")
    list(APPEND broken ${member})
  endif()
endforeach()
if(broken)
  list(JOIN broken "\n  " names)
  message(FATAL_ERROR "check_delay_load: the link dropped the loading code of delay-loaded imports "
                      "that the program calls (a call through the import pointer?):\n  ${names}")
endif()
