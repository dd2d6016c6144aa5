# 32-bit little-endian MIPS (o32) with Debian's g++-mipsel-linux-gnu; tests
# run under qemu-mipsel.
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(PLAINCGI_CROSS_TRIPLE mipsel-linux-gnu)
set(PLAINCGI_CROSS_QEMU qemu-mipsel)
# The 24Kf, a MIPS32r2 core with MIPS16e as many routers have, so that a
# PLAINCGI_MIPS16 build runs too.
set(PLAINCGI_CROSS_QEMU_CPU 24Kf)
include("${CMAKE_CURRENT_LIST_DIR}/PlaincgiDebianCross.cmake")
