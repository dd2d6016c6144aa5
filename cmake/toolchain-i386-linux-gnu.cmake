# 32-bit x86 with the host compiler and Debian's multilib (gcc-12-multilib
# and g++-12-multilib; not the gcc-multilib package, see below). Programs run
# natively, so no emulator is needed; the target still counts as a cross
# build, which makes the tests compile GoogleTest for it instead of linking
# the host's 64-bit libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# Debian keeps the kernel's <asm/...> headers, the same for both x86 ABIs,
# only in the 64-bit multiarch folder; gcc-multilib adds a /usr/include/asm
# link to them but conflicts with the MIPS cross compilers, so the folder is
# searched last here instead. Everything else comes from libc6-dev-i386.
set(CMAKE_C_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
set(CMAKE_CXX_FLAGS_INIT "-m32 -idirafter /usr/include/x86_64-linux-gnu")
foreach(kind IN ITEMS EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -m32)
endforeach()
