# Copies a package folder and adds keys to the start of its [Vantor-Init]:
#   cmake -DSOURCE=dir -DDESTINATION=dir -DKEYS="Key=Value;Key2=Value2" -P derive_package.cmake
file(REMOVE_RECURSE "${DESTINATION}")
file(COPY "${SOURCE}/" DESTINATION "${DESTINATION}")
file(READ "${DESTINATION}/Setup.ini" text)
string(REPLACE ";" "\r\n" lines "${KEYS}")
string(REGEX REPLACE "^\\[Vantor-Init\\]\r?\n" "[Vantor-Init]\r\n${lines}\r\n" text "${text}")
file(WRITE "${DESTINATION}/Setup.ini" "${text}")
