# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads).
# The programs come out self-contained: libgcc, libstdc++ and winpthread are
# linked in, so nothing but system DLLs sits beside tarvick.exe.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TARVICK_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TARVICK_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TARVICK_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${TARVICK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TARVICK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Programs built here (the wave generator, the tests) run under wine, in a
# prefix of this build's own that wine-run.sh makes on first use.
find_program(TARVICK_WINE NAMES wine wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
if(TARVICK_WINE)
  set(TARVICK_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  set(CMAKE_CROSSCOMPILING_EMULATOR
      "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${TARVICK_WINEPREFIX};${TARVICK_WINE}")
endif()
