# 32-bit big-endian MIPS (o32) with Debian's g++-mips-linux-gnu; tests run
# under qemu-mips.
set(CMAKE_SYSTEM_PROCESSOR mips)
set(PLAINCGI_CROSS_TRIPLE mips-linux-gnu)
set(PLAINCGI_CROSS_QEMU qemu-mips)
# The 24Kf, a MIPS32r2 core with MIPS16e as many routers have, so that a
# PLAINCGI_MIPS16 build runs too.
set(PLAINCGI_CROSS_QEMU_CPU 24Kf)
set(PLAINCGI_CROSS_BIG_ENDIAN TRUE)
include("${CMAKE_CURRENT_LIST_DIR}/PlaincgiDebianCross.cmake")
