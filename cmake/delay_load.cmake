# Delay-loaded system libraries of the installer program.
#
# A library the program imports is loaded, and its start-up code run, before
# the program's first line. Under Wine the window, shell and COM libraries
# cost most of a quiet run's fixed time: the common controls register their
# window classes and with that start the desktop process, which a run that
# never shows a window does not need. Imported through a delay-load library
# (dlltool --output-delaylib), such a library is loaded by the first call
# into it, from the system folder (the program restricts the search there
# before anything else).
#
# vantor_delay_load(TARGET name...) makes a delay-load import library of each
# system library `name` from the toolchain's own import library and puts its
# folder in front of the target's library search, so that `-lname` (the
# layers' link interface and the compiler's default libraries alike) finds
# it. The target's link writes a map, and a step after the link fails the
# build when the linker dropped the loading code of an import it kept, or
# when one of the libraries is still imported the usual way (see
# check_delay_load.cmake).
#
# The 32-bit linker drops that code for a call through the import pointer
# (__declspec(dllimport)), so the 32-bit program's code is compiled with
# VANTOR_DELAY_LOAD_DEFINITIONS, which calls the imports by name.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(VANTOR_DELAY_LOAD_DEFINITIONS DECLSPEC_IMPORT=)
else()
  set(VANTOR_DELAY_LOAD_DEFINITIONS)
endif()

function(vantor_delay_load target)
  set(folder ${CMAKE_BINARY_DIR}/delay_load)
  file(MAKE_DIRECTORY ${folder})
  foreach(name IN LISTS ARGN)
    set(library ${folder}/lib${name}.a)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=lib${name}.a
                    OUTPUT_VARIABLE import_library OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${import_library}" OR NOT EXISTS "${import_library}")
      message(FATAL_ERROR "delay load: the toolchain has no import library lib${name}.a")
    endif()
    if(EXISTS ${library} AND NOT "${import_library}" IS_NEWER_THAN ${library})
      continue()
    endif()
    # The library's own file name ("USER32.dll") as the import library names it.
    execute_process(COMMAND ${CMAKE_DLLTOOL} -I ${import_library}
                    OUTPUT_VARIABLE module RESULT_VARIABLE status OUTPUT_STRIP_TRAILING_WHITESPACE)
    string(REGEX REPLACE "\n.*" "" module "${module}")
    if(NOT status EQUAL 0 OR module STREQUAL "")
      message(FATAL_ERROR "delay load: no library name in ${import_library}")
    endif()
    # Every function of the import library: its code symbols ("T").
    execute_process(COMMAND ${CMAKE_NM} -g --defined-only ${import_library}
                    OUTPUT_VARIABLE symbols RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "delay load: cannot list ${import_library}")
    endif()
    string(REGEX MATCHALL "[0-9a-fA-F]+ T [^\n]+" entries "${symbols}")
    set(definition "LIBRARY ${module}\nEXPORTS\n")
    set(seen "")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^[0-9a-fA-F]+ T " "" symbol "${entry}")
      if(CMAKE_SIZEOF_VOID_P EQUAL 4)
        # 32-bit names carry the leading underscore of the C names.
        string(REGEX REPLACE "^_" "" symbol "${symbol}")
      endif()
      if(symbol STREQUAL "" OR symbol IN_LIST seen)
        continue()
      endif()
      list(APPEND seen ${symbol})
      string(APPEND definition "${symbol}\n")
    endforeach()
    file(WRITE ${folder}/${name}.def "${definition}")
    # -k: the 32-bit functions are imported by their names without "@n".
    set(kill_at)
    if(CMAKE_SIZEOF_VOID_P EQUAL 4)
      set(kill_at -k)
    endif()
    execute_process(COMMAND ${CMAKE_DLLTOOL} ${kill_at} --input-def ${folder}/${name}.def
                            --output-delaylib ${library}
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "delay load: dlltool could not make ${library}")
    endif()
  endforeach()
  target_link_directories(${target} BEFORE PRIVATE ${folder})
  set(map ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  target_link_options(${target} PRIVATE -Wl,-Map=${map})
  list(JOIN ARGN "," names)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DMAP=${map} -DFOLDER=${folder} -DPROGRAM=$<TARGET_FILE:${target}>
            -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARIES=${names}
            -P ${CMAKE_SOURCE_DIR}/cmake/check_delay_load.cmake
    VERBATIM)
endfunction()
