# Linux ARM64 with Debian's aarch64-linux-gnu GCC. Programs run under
# qemu-aarch64 user emulation, with the target's libraries from its sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(ORRERY_CROSS_TRIPLE aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${ORRERY_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${ORRERY_CROSS_TRIPLE}-g++)
set(CMAKE_NM ${ORRERY_CROSS_TRIPLE}-nm)
set(CMAKE_OBJDUMP ${ORRERY_CROSS_TRIPLE}-objdump)

include(${CMAKE_CURRENT_LIST_DIR}/CrossSysroot.cmake)

find_program(ORRERY_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(CMAKE_CROSSCOMPILING_EMULATOR ${ORRERY_QEMU_AARCH64} -L /usr/${ORRERY_CROSS_TRIPLE})
