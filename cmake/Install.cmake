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

set(CORVANE_PARTS_DIR lib/corvane)
install(TARGETS applauncher RUNTIME DESTINATION ${CORVANE_PARTS_DIR}/launcher)
if(TARGET zarn)
  install(TARGETS zarn LIBRARY DESTINATION ${CORVANE_PARTS_DIR}/launcher)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/VERSION DESTINATION ${CORVANE_PARTS_DIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/tools/corvane_bundle
  DESTINATION ${CORVANE_PARTS_DIR}/python FILES_MATCHING PATTERN "*.py" PATTERN "*.plist" PATTERN __pycache__ EXCLUDE)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/corvane-bundle DESTINATION bin)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/debian/copyright DESTINATION share/doc/corvane)

find_package(Python3 COMPONENTS Interpreter)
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
endif()
if(TARGET corvane_maven_plugin)
  install(DIRECTORY ${CORVANE_MAVEN_REPO}/ DESTINATION share/corvane/maven-repo)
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
include(CPack)
