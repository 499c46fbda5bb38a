# Windows x64 with MinGW-w64 GCC (the posix thread model, whose libgomp and
# libwinpthread the OpenMP runtime needs). Programs run under wine64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(ORRERY_CROSS_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${ORRERY_CROSS_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ORRERY_CROSS_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${ORRERY_CROSS_TRIPLE}-windres)
set(CMAKE_OBJDUMP ${ORRERY_CROSS_TRIPLE}-objdump)

include(${CMAKE_CURRENT_LIST_DIR}/CrossSysroot.cmake)

# Debian installs the 64-bit loader as /usr/lib/wine/wine64 (the wine
# package adds a wrapper on the PATH; wine64 alone is enough). The prefix
# lives in the build tree so that tests never touch a user's ~/.wine.
find_program(ORRERY_WINE64 NAMES wine64 PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR
    env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= ${ORRERY_WINE64})
