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
# Debian has no libfcgi in the sysroot: scripts/libfcgi-cross.sh builds one
# into the source tree's build folder, which the FastCGI flavour is found in.
set(PLAINCGI_CROSS_FCGI_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build/libfcgi/${PLAINCGI_CROSS_TRIPLE}")
if(EXISTS "${PLAINCGI_CROSS_FCGI_ROOT}/lib/libfcgi.so")
  list(APPEND CMAKE_FIND_ROOT_PATH "${PLAINCGI_CROSS_FCGI_ROOT}")
endif()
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
# The CPU emulated, where the toolchain file names one (PLAINCGI_CROSS_QEMU_CPU).
if(PLAINCGI_CROSS_QEMU_CPU)
  list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -cpu "${PLAINCGI_CROSS_QEMU_CPU}")
endif()

# The sysroot has no locales, so emulated programs read the host's, which
# are compiled for the host's byte order. A big-endian target (set
# PLAINCGI_CROSS_BIG_ENDIAN) gets a C.UTF-8 of its own in the build folder.
get_property(plaincgi_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
if(PLAINCGI_CROSS_BIG_ENDIAN AND NOT plaincgi_in_try_compile)
  set(plaincgi_locale_dir "${CMAKE_BINARY_DIR}/cross-locale")
  if(NOT EXISTS "${plaincgi_locale_dir}/C.UTF-8/LC_CTYPE")
    file(MAKE_DIRECTORY "${plaincgi_locale_dir}")
    execute_process(
      COMMAND localedef --big-endian -c -i C -f UTF-8 "${plaincgi_locale_dir}/C.UTF-8"
      OUTPUT_QUIET ERROR_QUIET)
  endif()
  if(EXISTS "${plaincgi_locale_dir}/C.UTF-8/LC_CTYPE")
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -E "LOCPATH=${plaincgi_locale_dir}")
  else()
    message(STATUS "plaincgi: no big-endian C.UTF-8 (localedef), locale tests will skip")
  endif()
endif()
