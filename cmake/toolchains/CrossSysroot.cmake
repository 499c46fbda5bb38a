# Shared by the toolchain files: the target's libraries and headers come from
# Debian's cross sysroot /usr/<triple>, its programs (the emulator, objdump)
# from the build machine. Set ORRERY_CROSS_TRIPLE first.
set(CMAKE_FIND_ROOT_PATH /usr/${ORRERY_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
