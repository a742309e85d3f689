# What `cmake --install <build> --prefix P` puts in place, and the Debian package `cpack -G DEB`
# makes of the same files (under /usr):
#   P/bin/corvane-bundle                         the bundle assembler's command
#   P/lib/corvane/python/corvane_bundle/         its Python package (macos/ holds the default
#                                                entitlements)
#   P/lib/corvane/launcher/applauncher,          the launcher and the runtime launcher library it
#                         libzarn.dylib         puts into every bundle
#   P/lib/corvane/VERSION                        the version it reports
#   P/share/doc/corvane/copyright
#   P/share/man/man1/corvane-bundle.1.gz         its manual page, written from its --help
#   P/share/bash-completion/completions/corvane-bundle   its bash completion, likewise
#   P/share/corvane/maven-repo/dev/corvane/      the Maven plugin, as a repository that a
#     corvane-maven-plugin/<version>/            pluginRepository can name (file://); only
#                                                when mvn built it
# The command finds everything else from its own real path (tools/corvane_bundle/defaults.py), so
# P may be any directory. The parts sit in a directory of their own under lib/, not in the
# architecture's library directory: nothing links against them. libzarn lies one level further
# down so that packaging does not take it for a library of the system's library path either (CPack
# would add ldconfig calls to the package).
#
# `cmake --install` copies what the build made and builds nothing: the target `installable` makes
# all of it (README's build command names it). The install first checks that every built part is
# there, so that an incomplete build stops it before it has copied anything, with the command that
# completes it, rather than halfway through a prefix.

set(CORVANE_PARTS_DIR lib/corvane)
find_package(Python3 COMPONENTS Interpreter)
# The parts, each added beside its install rule, are a property of that target.
add_custom_target(installable)
install(CODE "
  set(missing)
  foreach(part IN ITEMS $<GENEX_EVAL:$<TARGET_PROPERTY:installable,CORVANE_BUILT_PARTS>>)
    if(NOT EXISTS \"\${part}\")
      list(APPEND missing \"\${part}\")
    endif()
  endforeach()
  if(missing)
    list(JOIN missing \" \" missing)
    message(FATAL_ERROR \"corvane: not built: \${missing}; make them first with: \"
                        \"cmake --build ${PROJECT_BINARY_DIR} --target installable\")
  endif()
")

install(TARGETS applauncher RUNTIME DESTINATION ${CORVANE_PARTS_DIR}/launcher)
add_dependencies(installable applauncher)
set_property(TARGET installable APPEND PROPERTY CORVANE_BUILT_PARTS $<TARGET_FILE:applauncher>)
if(TARGET zarn)
  install(TARGETS zarn LIBRARY DESTINATION ${CORVANE_PARTS_DIR}/launcher)
  add_dependencies(installable zarn)
  set_property(TARGET installable APPEND PROPERTY CORVANE_BUILT_PARTS $<TARGET_FILE:zarn>)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/VERSION DESTINATION ${CORVANE_PARTS_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/corvane_bundle
  DESTINATION ${CORVANE_PARTS_DIR}/python FILES_MATCHING PATTERN "*.py" PATTERN "*.plist" PATTERN __pycache__ EXCLUDE)

# The command's first line names the interpreter that runs it. "#!/usr/bin/env python3", as in the
# checkout, takes whatever python3 comes first on the user's PATH (a virtual environment, pyenv),
# which need not have what the command uses (Pillow for --icon). An install names the interpreter
# this build was configured with (Python3_EXECUTABLE), as that interpreter reports its own path, so
# that a launcher in front of it (pyenv's shim) does not choose another one later; the Debian package
# names Debian's, the one of the python3 package it depends on (cmake/debian/Interpreter.cmake).
set(corvane_command ${PROJECT_SOURCE_DIR}/tools/corvane-bundle)
if(Python3_Interpreter_FOUND)
  execute_process(COMMAND ${Python3_EXECUTABLE} -c "import sys; print(sys.executable, end='')"
                  OUTPUT_VARIABLE corvane_python RESULT_VARIABLE corvane_python_status)
  if(NOT corvane_python_status EQUAL 0 OR NOT IS_ABSOLUTE "${corvane_python}")
    set(corvane_python ${Python3_EXECUTABLE})
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${corvane_command})
  file(READ ${corvane_command} corvane_command_text)
  string(REGEX REPLACE "^#![^\n]*" "#!${corvane_python}" corvane_command_text "${corvane_command_text}")
  set(corvane_command ${PROJECT_BINARY_DIR}/share/corvane-bundle)
  file(WRITE ${corvane_command} "${corvane_command_text}")
endif()
install(PROGRAMS ${corvane_command} DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION share/doc/corvane)

if(Python3_Interpreter_FOUND)
  # Both are written from the command's parser by modules of its package.
  set(corvane_man_page ${PROJECT_BINARY_DIR}/share/corvane-bundle.1.gz)
  set(corvane_completion ${PROJECT_BINARY_DIR}/share/corvane-bundle.bash)
  file(GLOB_RECURSE corvane_bundle_sources CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/corvane_bundle/*.py)
  set(corvane_bundle_module ${CMAKE_COMMAND} -E env PYTHONPATH=${PROJECT_SOURCE_DIR}/tools
      PYTHONDONTWRITEBYTECODE=1 ${Python3_EXECUTABLE} -m)
  add_custom_command(
    OUTPUT ${corvane_man_page} ${corvane_completion}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/share
    COMMAND ${corvane_bundle_module} corvane_bundle.manpage ${corvane_man_page}
    COMMAND ${corvane_bundle_module} corvane_bundle.completion ${corvane_completion}
    DEPENDS ${corvane_bundle_sources} ${PROJECT_SOURCE_DIR}/VERSION
    COMMENT "Writing the manual page and the bash completion of corvane-bundle"
    VERBATIM)
  add_custom_target(corvane_man_page ALL DEPENDS ${corvane_man_page} ${corvane_completion})
  install(FILES ${corvane_man_page} DESTINATION share/man/man1)
  install(FILES ${corvane_completion} DESTINATION share/bash-completion/completions
          RENAME corvane-bundle)
  add_dependencies(installable corvane_man_page)
  set_property(TARGET installable APPEND PROPERTY CORVANE_BUILT_PARTS ${corvane_man_page} ${corvane_completion})
endif()
if(TARGET corvane_maven_plugin)
  install(DIRECTORY ${CORVANE_MAVEN_REPO}/ DESTINATION share/corvane/maven-repo)
  add_dependencies(installable corvane_maven_plugin)
  set_property(TARGET installable APPEND PROPERTY CORVANE_BUILT_PARTS ${CORVANE_MAVEN_REPO})
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VENDOR "Corvane maintainers")
set(CPACK_PACKAGE_CONTACT "Corvane maintainers <maintainers@users.noreply.c-seed-f9cc798d.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native launcher and assembler of Java application bundles")
set(CPACK_PACKAGE_DESCRIPTION [[
corvane-bundle assembles a Java application into an application bundle:
a native launcher, the launcher configuration, the application's jars and
a Java runtime linked with jlink from the modules the application needs.
The launcher starts the bundled JVM through the runtime's launcher
library, libzarn.]])
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The launcher and libzarn link the C++ runtime statically; dpkg-shlibdeps finds the C library
# version they need. The command itself needs Python 3.11, Debian 12's.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "python3 (>= 3.11)")
# A JDK provides jlink and jdeps; it is recommended rather than required, because the command
# works with any JDK 17 or later (--jdk, JAVA_HOME, PATH), not only a packaged one, and with
# --runtime needs none.
# Pillow scales a PNG given to --icon into the icon's sizes; it is recommended rather than
# required, because a .icns icon, or none, needs nothing, and without it the command refuses a
# PNG in one line that names this package. apt installs recommended packages by default, so an
# ordinary installation takes PNG icons.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "default-jdk-headless (>= 2:1.17) | openjdk-17-jdk-headless, python3-pil")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/debian/Interpreter.cmake)
include(CPack)
