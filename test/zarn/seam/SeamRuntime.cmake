# cmake -DRUNTIME=<image> -DSEAM_RUNTIME=<dir> -DLIBRARY=<test library> -P SeamRuntime.cmake
#
# Makes <dir> a runtime image that is <image> through symbolic links, except for its own copy of the test
# library as lib/libzarn.dylib: the library finds its runtime from its own real path, and the JVM from there.
file(REMOVE_RECURSE ${SEAM_RUNTIME})
file(MAKE_DIRECTORY ${SEAM_RUNTIME}/lib)
file(GLOB top RELATIVE ${RUNTIME} ${RUNTIME}/*)
foreach(entry ${top})
  if(NOT entry STREQUAL "lib")
    file(CREATE_LINK ${RUNTIME}/${entry} ${SEAM_RUNTIME}/${entry} SYMBOLIC)
  endif()
endforeach()
file(GLOB lib RELATIVE ${RUNTIME}/lib ${RUNTIME}/lib/*)
foreach(entry ${lib})
  if(NOT entry STREQUAL "libzarn.dylib" AND NOT entry STREQUAL "zarn")
    file(CREATE_LINK ${RUNTIME}/lib/${entry} ${SEAM_RUNTIME}/lib/${entry} SYMBOLIC)
  endif()
endforeach()
file(COPY_FILE ${LIBRARY} ${SEAM_RUNTIME}/lib/libzarn.dylib)
