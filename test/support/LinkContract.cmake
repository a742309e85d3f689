# Checks how the library given as LIBRARY is linked: none of the libraries it needs at load time may match a
# regular expression of FORBIDDEN, and when EXPORTS is given, the symbols it defines for others must be exactly
# those (sorted).
execute_process(COMMAND readelf --wide --dynamic --dyn-syms ${LIBRARY} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf --dynamic --dyn-syms ${LIBRARY} failed")
endif()
string(REGEX MATCHALL "\\(NEEDED\\)[^\n]*" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "no NEEDED entries read from ${LIBRARY}")
endif()
foreach(entry ${needed})
  foreach(pattern ${FORBIDDEN})
    if(entry MATCHES "${pattern}")
      message(FATAL_ERROR "${LIBRARY} needs a library it must not load: ${entry}")
    endif()
  endforeach()
endforeach()

if(DEFINED EXPORTS)
  # Symbol table lines: Num: Value Size Type Bind Vis Ndx Name[@version]
  string(REGEX MATCHALL "[0-9]+: [0-9a-f]+ +[0-9a-fx]+ [A-Z_]+ +(GLOBAL|WEAK|UNIQUE) +[A-Z]+ +[0-9]+ [^\n@ ]+" defined
    "${dynamic}")
  set(names)
  foreach(line ${defined})
    string(REGEX REPLACE ".* " "" name "${line}")
    list(APPEND names ${name})
  endforeach()
  list(SORT names)
  list(REMOVE_DUPLICATES names)
  if(NOT names STREQUAL EXPORTS)
    message(FATAL_ERROR "${LIBRARY} exports \"${names}\" instead of \"${EXPORTS}\"")
  endif()
endif()
