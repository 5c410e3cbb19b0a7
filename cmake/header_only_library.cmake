# velkin_header_only_library(TARGET HEADER PACKAGE PACKAGE_TARGET)
# An INTERFACE target TARGET for a header-only Debian package (CLI11,
# nlohmann/json) whose headers sit in the folder of HEADER under /usr/include.
# A native build links the package's own target. A cross build cannot (that
# target points at the build machine's include directory, which the cross
# compiler must not search), so it gets a copy of that one folder.
function(velkin_header_only_library target header package package_target)
  if(CMAKE_CROSSCOMPILING)
    find_path(${target}_INCLUDE ${header} PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
    get_filename_component(folder ${header} DIRECTORY)
    file(COPY ${${target}_INCLUDE}/${folder} DESTINATION ${CMAKE_BINARY_DIR}/third_party/include)
    add_library(${target} INTERFACE)
    target_include_directories(${target} SYSTEM INTERFACE ${CMAKE_BINARY_DIR}/third_party/include)
  else()
    find_package(${package} REQUIRED)
    add_library(${target} INTERFACE)
    target_link_libraries(${target} INTERFACE ${package_target})
  endif()
endfunction()
