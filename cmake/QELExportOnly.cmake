# qel_export_only(TARGET LIST): the shared library or module TARGET exports
# exactly the functions named in LIST (one a line), through a version
# script; LIST's names also go to <build>/<TARGET>.exports.txt for the
# export check (CheckExports.cmake).
function(qel_export_only target list)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list})
  file(STRINGS ${list} symbols REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
  list(SORT symbols)
  set(script "{\n  global:\n")
  foreach(sym IN LISTS symbols)
    string(APPEND script "    ${sym};\n")
  endforeach()
  string(APPEND script "  local: *;\n};\n")
  set(map ${CMAKE_BINARY_DIR}/${target}.map)
  file(WRITE ${map}.tmp "${script}")
  configure_file(${map}.tmp ${map} COPYONLY)
  string(REPLACE ";" "\n" lines "${symbols}")
  file(WRITE ${CMAKE_BINARY_DIR}/${target}.exports.txt "${lines}\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  if(NOT QEL_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${map})
endfunction()
