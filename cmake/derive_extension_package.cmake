# Copies an extension package template and puts the built test extension DLL
# (as the package's extension DLL and as a component file of its payload)
# and the test program of the programs run before and after the copy into it:
#   cmake -DSOURCE=dir -DDESTINATION=dir -DEXTENSION=file -DPROBE=file -P derive_extension_package.cmake
# With -DSET_EXTENSION=file instead of -DPROBE the package carries the test
# DLL as bin\hook.dll of its main set and SET_EXTENSION as the same file of its
# 64-bit set.
file(REMOVE_RECURSE "${DESTINATION}")
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
configure_file("${EXTENSION}" "${DESTINATION}/ext/vtext.dll" COPYONLY)
if(DEFINED SET_EXTENSION)
  configure_file("${EXTENSION}" "${DESTINATION}/files/bin/hook.dll" COPYONLY)
  configure_file("${SET_EXTENSION}" "${DESTINATION}/files/File3264Setup64/bin/hook.dll" COPYONLY)
else()
  configure_file("${EXTENSION}" "${DESTINATION}/files/bin/vtcomponent.dll" COPYONLY)
  configure_file("${PROBE}" "${DESTINATION}/files/setup/probe.exe" COPYONLY)
endif()
