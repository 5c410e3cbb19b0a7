# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) on the files staged for the packages,
# before they are packed. A package installs at one known prefix
# (CPACK_PACKAGING_INSTALL_PREFIX, /usr), so its velkin.pc names that prefix
# instead of finding it from its own place: pkg-config then sees /usr/include
# and /usr/lib as the system's folders and prints no -I or -L for them. A
# tree installed with cmake --install keeps the relocatable velkin.pc.
if(NOT CPACK_PACKAGING_INSTALL_PREFIX)
  return()
endif()
file(GLOB_RECURSE pc_files "${CPACK_TEMPORARY_DIRECTORY}/velkin.pc")
list(FILTER pc_files INCLUDE REGEX "/pkgconfig/velkin\\.pc$")
foreach(pc IN LISTS pc_files)
  file(READ "${pc}" text)
  string(REGEX REPLACE "(^|\n)prefix=[^\n]*" "\\1prefix=${CPACK_PACKAGING_INSTALL_PREFIX}" fixed "${text}")
  if(fixed STREQUAL text)
    message(FATAL_ERROR "${pc} has no prefix line to set")
  endif()
  file(WRITE "${pc}" "${fixed}")
endforeach()
