# x86-64 against musl with Debian's musl-tools. C goes through musl-gcc. The
# library's C++ sources use only headers of libstdc++ that need nothing at run
# time, so g++ compiles them against musl's headers: no standard folders, the
# C++ header folders, then musl's, then the compiler's own, as musl-gcc orders
# them. libstdc++'s configuration asks __GLIBC_PREREQ, which musl lacks.
# Linking is musl-gcc's job everywhere (the library links with the C driver),
# so no C++ program can be built: Debian ships no libstdc++ for musl.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
set(PLAINCGI_MUSL_INCLUDE_DIR /usr/include/x86_64-linux-musl)

execute_process(COMMAND g++ -dumpversion
  OUTPUT_VARIABLE gxx_version OUTPUT_STRIP_TRAILING_WHITESPACE)
execute_process(COMMAND g++ -print-file-name=include
  OUTPUT_VARIABLE gxx_include_dir OUTPUT_STRIP_TRAILING_WHITESPACE)
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  -nostdinc
  -isystem /usr/include/c++/${gxx_version}
  -isystem /usr/include/x86_64-linux-gnu/c++/${gxx_version}
  -isystem ${PLAINCGI_MUSL_INCLUDE_DIR}
  -isystem ${gxx_include_dir}
  "'-D__GLIBC_PREREQ(major,minor)=0'")

# A C++ program cannot link here; compile-only checks keep CMake's compiler
# tests meaningful.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Without a C++ runtime there is no GoogleTest either: only the tests written
# in C, and those that run the examples, are built.
set(PLAINCGI_TARGET_HAS_CXX_RUNTIME FALSE)
