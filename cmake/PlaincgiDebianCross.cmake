# Shared by the toolchain files for Debian's cross compilers: set
# PLAINCGI_CROSS_TRIPLE and PLAINCGI_CROSS_QEMU, then include this file.
#
# The compilers and binutils are the distribution's <triple>-gcc and friends,
# the target's libraries live in /usr/<triple>, and every test program runs
# under qemu-user with that folder as its sysroot, so ctest works unchanged.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER "${PLAINCGI_CROSS_TRIPLE}-gcc")
set(CMAKE_CXX_COMPILER "${PLAINCGI_CROSS_TRIPLE}-g++")

set(PLAINCGI_CROSS_SYSROOT "/usr/${PLAINCGI_CROSS_TRIPLE}")
set(CMAKE_FIND_ROOT_PATH "${PLAINCGI_CROSS_SYSROOT}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages may also come from a prefix of the build's own (the install test's
# temporary prefix, say); the host's packages are never asked for.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

find_program(PLAINCGI_CROSS_QEMU_PROGRAM "${PLAINCGI_CROSS_QEMU}")
if(NOT PLAINCGI_CROSS_QEMU_PROGRAM)
  set(PLAINCGI_CROSS_QEMU_PROGRAM "${PLAINCGI_CROSS_QEMU}")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
  "${PLAINCGI_CROSS_QEMU_PROGRAM}" -L "${PLAINCGI_CROSS_SYSROOT}")
