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
# Debian has no libfcgi for musl: scripts/libfcgi-cross.sh builds one into the
# source tree's build folder, which is searched before the host's folders (so
# that the host's glibc libfcgi is never taken for musl's).
set(PLAINCGI_CROSS_FCGI_ROOT "${CMAKE_CURRENT_LIST_DIR}/../build/libfcgi/x86_64-linux-musl")
if(EXISTS "${PLAINCGI_CROSS_FCGI_ROOT}/lib/libfcgi.so")
  set(CMAKE_FIND_ROOT_PATH "${PLAINCGI_CROSS_FCGI_ROOT}")
endif()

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

# Every link goes through musl-gcc, also that of a C program with the static
# library, which CMake otherwise hands to g++ (and so to glibc) because the
# archive holds C++ objects. Nothing adds libstdc++: what needs it fails to
# link, as it should.
set(CMAKE_CXX_LINK_EXECUTABLE
  "<CMAKE_C_COMPILER> <FLAGS> <CMAKE_CXX_LINK_FLAGS> <LINK_FLAGS> <OBJECTS> -o <TARGET> <LINK_LIBRARIES>")
set(CMAKE_CXX_CREATE_SHARED_LIBRARY
  "<CMAKE_C_COMPILER> <CMAKE_SHARED_LIBRARY_CXX_FLAGS> <LANGUAGE_COMPILE_FLAGS> <LINK_FLAGS> <CMAKE_SHARED_LIBRARY_CREATE_CXX_FLAGS> <SONAME_FLAG><TARGET_SONAME> -o <TARGET> <OBJECTS> <LINK_LIBRARIES>")
set(CMAKE_CXX_CREATE_SHARED_MODULE "${CMAKE_CXX_CREATE_SHARED_LIBRARY}")

# A C++ program cannot link here; compile-only checks keep CMake's compiler
# tests meaningful.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
# Without a C++ runtime there is no GoogleTest either: only the tests written
# in C, and those that run the examples, are built.
set(PLAINCGI_TARGET_HAS_CXX_RUNTIME FALSE)
