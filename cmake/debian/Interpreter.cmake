# Run by CPack on the installed files before it packs them (CPACK_PRE_BUILD_SCRIPTS): the Debian
# package's command names Debian's interpreter, /usr/bin/python3 of the python3 package it depends
# on, whose python3-pil it recommends, whatever interpreter the build was configured with.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(command "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/bin/corvane-bundle")
  file(READ "${command}" text)
  string(REGEX REPLACE "^#![^\n]*" "#!/usr/bin/python3" text "${text}")
  file(WRITE "${command}" "${text}")
endif()
