# Copies a service package template and puts a built service program into its
# files under each of the names given, optionally with text appended (a later
# version of the program), and adds keys to the start of [Vantor-Custom]:
#   cmake -DSOURCE=dir -DDESTINATION=dir -DPROGRAM=file -DNAMES="bin/a.exe;bin/b.exe"
#         [-DAPPEND=text] [-DKEYS="Key=Value|Key2=Value2"] -P derive_service_package.cmake
file(REMOVE_RECURSE "${DESTINATION}")
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
foreach(name ${NAMES})
  configure_file("${PROGRAM}" "${DESTINATION}/files/${name}" COPYONLY)
  if(DEFINED APPEND AND NOT APPEND STREQUAL "")
    file(APPEND "${DESTINATION}/files/${name}" "${APPEND}")
  endif()
endforeach()
if(DEFINED KEYS AND NOT KEYS STREQUAL "")
  file(READ "${DESTINATION}/Setup.ini" text)
  string(REPLACE "|" "\n" lines "${KEYS}")
  string(REGEX REPLACE "\\[Vantor-Custom\\]\r?\n" "[Vantor-Custom]\n${lines}\n" text "${text}")
  file(WRITE "${DESTINATION}/Setup.ini" "${text}")
endif()
