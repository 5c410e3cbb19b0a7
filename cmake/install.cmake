# What `cmake --install` puts where (GNUInstallDirs), in the components that
# the Debian packages are made of (cmake/packaging.cmake):
#   lib     libvelkin.so.1 and its versioned file (Windows: the DLL)
#   dev     velkin/velkin.h, the libvelkin.so link (Windows: the import
#           library), the CMake package Velkin and velkin.pc
#   tools   velkin-sim, velkinctl and the Wireshark dissector, when built
#   viewer  marovi
#   python  the Python package velkin
# Programs, READMEs and man pages installed elsewhere without a component go
# to "tools" (CMAKE_INSTALL_DEFAULT_COMPONENT_NAME, set before the
# subdirectories).
include(CMakePackageConfigHelpers)

set(VELKIN_CMAKE_INSTALL_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Velkin)
set(VELKIN_PYTHON_INSTALL_DIR lib/python3/dist-packages CACHE STRING
  "Where the Python package velkin is installed, relative to the prefix")

# The library's own rules (the target, its export set and the header) are in
# velkin/CMakeLists.txt; the export set becomes the CMake package here.
install(EXPORT VelkinTargets
  NAMESPACE Velkin::
  DESTINATION ${VELKIN_CMAKE_INSTALL_DIR}
  COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/VelkinConfig.cmake.in
  ${PROJECT_BINARY_DIR}/VelkinConfig.cmake
  INSTALL_DESTINATION ${VELKIN_CMAKE_INSTALL_DIR})
# A 1.x library serves every application built against 1.y with y <= x.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/VelkinConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/VelkinConfig.cmake
  ${PROJECT_BINARY_DIR}/VelkinConfigVersion.cmake
  DESTINATION ${VELKIN_CMAKE_INSTALL_DIR}
  COMPONENT dev)

# velkin.pc finds its prefix from its own place (${pcfiledir}), so that the
# same file serves a package installed under /usr and a tree copied anywhere.
if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" AND NOT IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  file(RELATIVE_PATH VELKIN_PC_PREFIX_FROM_PCDIR "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
  string(REGEX REPLACE "/$" "" VELKIN_PC_PREFIX_FROM_PCDIR "${VELKIN_PC_PREFIX_FROM_PCDIR}")
  configure_file(${CMAKE_CURRENT_LIST_DIR}/velkin.pc.in ${PROJECT_BINARY_DIR}/velkin.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/velkin.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
    COMPONENT dev)
else()
  message(STATUS "Absolute install directories: velkin.pc is not installed")
endif()

# The command-line tools (velkin-sim's own rule is in simulator/).
if(TARGET velkinctl)
  install(TARGETS velkinctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
  # Its services (disabled by default) and their options.
  install(FILES ${PROJECT_SOURCE_DIR}/tools/velkinctl/systemd/velkinctl-metrics.service
                ${PROJECT_SOURCE_DIR}/tools/velkinctl/systemd/velkinctl-tuio.service
          DESTINATION lib/systemd/system COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/velkinctl/systemd/velkinctl-metrics.default
          DESTINATION /etc/default RENAME velkinctl-metrics COMPONENT tools)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/velkinctl/systemd/velkinctl-tuio.default
          DESTINATION /etc/default RENAME velkinctl-tuio COMPONENT tools)
endif()
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/wireshark/velkin.lua)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/velkin.lua
    DESTINATION ${CMAKE_INSTALL_DATADIR}/velkin
    COMPONENT tools)
endif()

# READMEs, each with the package that it describes.
install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/simulator/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME velkin-sim.md COMPONENT tools)
if(EXISTS ${PROJECT_SOURCE_DIR}/tools/wireshark/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/tools/wireshark/README.md
    DESTINATION ${CMAKE_INSTALL_DATADIR}/velkin RENAME wireshark.md COMPONENT tools)
endif()
if(TARGET marovi AND EXISTS ${PROJECT_SOURCE_DIR}/marovi/README.md)
  install(FILES ${PROJECT_SOURCE_DIR}/marovi/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME marovi.md COMPONENT viewer)
endif()

# The Python package: its sources as they are (ctypes, no build step).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/python/velkin
  DESTINATION ${VELKIN_PYTHON_INSTALL_DIR}
  COMPONENT python
  FILES_MATCHING PATTERN "*.py"
  PATTERN "__pycache__" EXCLUDE)
install(FILES ${PROJECT_SOURCE_DIR}/python/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME python.md COMPONENT python)
