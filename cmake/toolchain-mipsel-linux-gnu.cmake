# 32-bit little-endian MIPS (o32) with Debian's g++-mipsel-linux-gnu; tests
# run under qemu-mipsel.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(PLAINCGI_CROSS_TRIPLE mipsel-linux-gnu)
set(PLAINCGI_CROSS_QEMU qemu-mipsel)
include("${CMAKE_CURRENT_LIST_DIR}/PlaincgiDebianCross.cmake")
