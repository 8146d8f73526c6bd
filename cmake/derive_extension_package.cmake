# Copies an extension package template and puts the built test extension DLL
# (as the package's extension DLL and as a component file of its payload)
# and the test program of the programs run before and after the copy into it:
#   cmake -DSOURCE=dir -DDESTINATION=dir -DEXTENSION=file -DPROBE=file -P derive_extension_package.cmake
file(REMOVE_RECURSE "${DESTINATION}")
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
configure_file("${EXTENSION}" "${DESTINATION}/ext/vtext.dll" COPYONLY)
configure_file("${EXTENSION}" "${DESTINATION}/files/bin/vtcomponent.dll" COPYONLY)
configure_file("${PROBE}" "${DESTINATION}/files/setup/probe.exe" COPYONLY)
