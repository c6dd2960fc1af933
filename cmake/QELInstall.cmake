# Installation: the shared libraries with versioned SONAMEs
# (libQELproxy.so.1 ...), the public headers under include/QELproxy, a
# pkg-config file per library, and the programs. Installed files carry no
# path of the build tree: the libraries find each other through $ORIGIN,
# the programs through $ORIGIN/../lib. `./dev install PREFIX` runs it.
include(GNUInstallDirs)

set(QEL_SOVERSION 1)
set(QEL_LIBRARY_VERSION 1.0.0)
set(QEL_HEADER_DIR ${CMAKE_INSTALL_INCLUDEDIR}/QELproxy)
# The pkg-config files find the prefix from where they lie, so an install
# with `cmake --install --prefix` elsewhere stays right.
file(RELATIVE_PATH QEL_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" QEL_PC_TO_PREFIX "${QEL_PC_TO_PREFIX}")

# qel_install_library(NAME DESCRIPTION text [REQUIRES module...])
function(qel_install_library name)
  cmake_parse_arguments(ARG "" "DESCRIPTION" "REQUIRES" ${ARGN})
  if(NOT TARGET ${name})
    return()
  endif()
  set_target_properties(${name} PROPERTIES
    VERSION ${QEL_LIBRARY_VERSION} SOVERSION ${QEL_SOVERSION}
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${name} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  set(QEL_PC_NAME ${name})
  set(QEL_PC_DESCRIPTION ${ARG_DESCRIPTION})
  string(JOIN " " QEL_PC_REQUIRES ${ARG_REQUIRES})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/pkgconfig/library.pc.in
    ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/${name}.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()

# qel_install_program(TARGET): a program that finds the libraries in the
# lib folder beside its bin folder.
function(qel_install_program target)
  set_target_properties(${target} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

install(FILES
  ${CMAKE_SOURCE_DIR}/include/QELtypes.h
  ${CMAKE_SOURCE_DIR}/include/QELerrors.h
  ${CMAKE_SOURCE_DIR}/include/QELsdk.h
  ${CMAKE_SOURCE_DIR}/include/QELproxy.h
  ${CMAKE_SOURCE_DIR}/include/QELdyndebug.h
  DESTINATION ${QEL_HEADER_DIR})
