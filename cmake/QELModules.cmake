# Helpers that turn folders into libraries without per-folder build files:
# a folder's sources are picked up by glob, its exported functions by the
# *.exports files beside them (one symbol per line).

set(QEL_SOURCE_ROOT ${CMAKE_SOURCE_DIR})

function(qel_collect out_sources out_exports)
  set(sources)
  set(exports)
  foreach(dir IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
      ${QEL_SOURCE_ROOT}/${dir}/*.cpp ${QEL_SOURCE_ROOT}/${dir}/*.c)
    list(APPEND sources ${found})
    file(GLOB_RECURSE found_exports CONFIGURE_DEPENDS ${QEL_SOURCE_ROOT}/${dir}/*.exports)
    list(APPEND exports ${found_exports})
  endforeach()
  list(SORT sources)
  list(SORT exports)
  set(${out_sources} ${sources} PARENT_SCOPE)
  set(${out_exports} ${exports} PARENT_SCOPE)
endfunction()

# Reads the *.exports files into one sorted list of symbol names.
function(qel_read_exports out)
  set(names)
  foreach(file IN LISTS ARGN)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} lines REGEX "^[A-Za-z_][A-Za-z0-9_]*$")
    list(APPEND names ${lines})
  endforeach()
  list(SORT names)
  list(REMOVE_DUPLICATES names)
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# qel_export_symbols(TARGET symbol...): the shared library or module TARGET
# exports exactly these functions, through a version script; the names also
# go to <build>/<TARGET>.exports.txt for the export check (CheckExports.cmake).
function(qel_export_symbols target)
  set(symbols ${ARGN})
  set(script "{\n")
  if(symbols)
    string(APPEND script "  global:\n")
    foreach(sym IN LISTS symbols)
      string(APPEND script "    ${sym};\n")
    endforeach()
  endif()
  string(APPEND script "  local: *;\n};\n")
  set(version_script ${CMAKE_BINARY_DIR}/${target}.map)
  file(WRITE ${version_script}.tmp "${script}")
  configure_file(${version_script}.tmp ${version_script} COPYONLY)
  string(REPLACE ";" "\n" symbol_lines "${symbols}")
  file(WRITE ${CMAKE_BINARY_DIR}/${target}.exports.txt "${symbol_lines}\n")
  target_link_options(${target} PRIVATE -Wl,--version-script=${version_script})
  # Clang leaves the sanitizer and coverage runtimes of a fuzz build to the
  # executable, so only there may a shared library keep undefined symbols.
  if(NOT QEL_FUZZ)
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${version_script})
endfunction()

# qel_add_library(NAME DIRS dir... LIBS lib...)
# Builds NAME_objects (object library), NAME_internal (static, for tests) and
# the shared library NAME whose dynamic symbol table holds exactly the
# listed exports. Does nothing while the folders hold no sources yet.
function(qel_add_library name)
  cmake_parse_arguments(ARG "" "" "DIRS;LIBS" ${ARGN})
  qel_collect(sources exports ${ARG_DIRS})
  if(NOT sources)
    return()
  endif()
  qel_read_exports(symbols ${exports})
  # A library of ours that has no sources yet is simply not linked.
  set(libs)
  foreach(lib IN LISTS ARG_LIBS)
    if(TARGET ${lib} OR NOT lib MATCHES "^QEL")
      list(APPEND libs ${lib})
    endif()
  endforeach()

  add_library(${name}_objects OBJECT ${sources})
  target_include_directories(${name}_objects PUBLIC
    ${QEL_SOURCE_ROOT}/include ${QEL_SOURCE_ROOT}/src)
  target_compile_options(${name}_objects PRIVATE ${QEL_WARNINGS} ${QEL_LIBRARY_OPTIONS})
  target_link_libraries(${name}_objects PUBLIC ${libs})

  add_library(${name}_internal STATIC $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name}_internal PUBLIC ${name}_objects)

  add_library(${name} SHARED $<TARGET_OBJECTS:${name}_objects>)
  target_link_libraries(${name} PRIVATE ${libs})
  target_include_directories(${name} PUBLIC ${QEL_SOURCE_ROOT}/include)
  qel_export_symbols(${name} ${symbols})
endfunction()
