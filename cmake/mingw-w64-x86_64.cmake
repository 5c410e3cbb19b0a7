# Cross build for Windows x64 with Debian's mingw-w64 (posix thread model, so
# that std::thread and std::mutex work; the package is g++-mingw-w64-x86-64-posix).
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DVELKIN_VIEWER=OFF
# Tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR, through wine_emulator.sh,
# which starts again a test program that wine could not start); see
# scripts/run-windows-tests.sh.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(VELKIN_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${VELKIN_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELKIN_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${VELKIN_MINGW_PREFIX}-windres)
set(CMAKE_OBJDUMP ${VELKIN_MINGW_PREFIX}-objdump CACHE FILEPATH "objdump for PE files")

set(CMAKE_FIND_ROOT_PATH /usr/${VELKIN_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(VELKIN_WINE wine)
if(VELKIN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine_emulator.sh ${VELKIN_WINE})
endif()

# Programs and DLLs side by side, so that the tests find velkin.dll; every
# program linked statically, so that it needs no DLL of the compiler.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
