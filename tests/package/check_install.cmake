# Installs the build into a temporary prefix and builds a small C consumer
# against it: through the exported CMake package (shared and static) and
# through plaincgi.pc (shared and static). With FASTCGI=ON, the FastCGI
# flavour's files are installed too and its consumer, built through the
# CMake package's fcgi component and through plaincgi-fcgi.pc (which must
# work where libfcgi has no .pc file), answers as plain CGI. With SHARED=OFF
# (a build with BUILD_SHARED_LIBS=OFF) no shared library may be installed,
# and the consumers of the shared targets link the static libraries.
#   cmake -DBUILD_DIR= -DWORK_DIR= -DSOURCE_DIR= -DC_COMPILER= -DGENERATOR=
#         [-DPKG_CONFIG=] [-DLINK_FLAGS=] [-DFASTCGI=ON] [-DSHARED=OFF]
#         -P check_install.cmake
if(NOT DEFINED SHARED)
  set(SHARED ON)
endif()
set(prefix "${WORK_DIR}/prefix")
set(consumer_build "${WORK_DIR}/consumer")
file(REMOVE_RECURSE "${WORK_DIR}")

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed: ${command}\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

function(expect_answer program)
  run(${program} ${ARGN})
  if(NOT run_output STREQUAL "hello world, <you>\n")
    message(FATAL_ERROR "${program} answered '${run_output}'")
  endif()
endfunction()

run("${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")
foreach(file IN ITEMS include/plaincgi.h include/plaincgi.hpp)
  if(NOT EXISTS "${prefix}/${file}")
    message(FATAL_ERROR "install lacks ${file}")
  endif()
endforeach()
file(GLOB_RECURSE installed RELATIVE "${prefix}" "${prefix}/*")
set(patterns "libplaincgi\\.a$" "plaincgiConfig\\.cmake$"
             "plaincgiConfigVersion\\.cmake$" "plaincgiTargets\\.cmake$" "pkgconfig/plaincgi\\.pc$")
if(FASTCGI)
  list(APPEND patterns "libplaincgi-fcgi\\.a$"
       "plaincgiFcgiTargets\\.cmake$" "pkgconfig/plaincgi-fcgi\\.pc$")
endif()
if(SHARED)
  list(APPEND patterns "libplaincgi\\.so\\.1$")
  if(FASTCGI)
    list(APPEND patterns "libplaincgi-fcgi\\.so\\.1$")
  endif()
else()
  set(shared_files "${installed}")
  list(FILTER shared_files INCLUDE REGEX "\\.so(\\.|$)")
  if(shared_files)
    message(FATAL_ERROR "a build of the static libraries alone installed ${shared_files}")
  endif()
endif()
foreach(pattern IN LISTS patterns)
  set(found FALSE)
  foreach(file IN LISTS installed)
    if(file MATCHES "${pattern}")
      set(found TRUE)
    endif()
  endforeach()
  if(NOT found)
    message(FATAL_ERROR "install lacks a file matching ${pattern}:\n${installed}")
  endif()
endforeach()

# --- CMake package ---
run("${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${consumer_build}" -G "${GENERATOR}"
    "-DCMAKE_C_COMPILER=${C_COMPILER}" "-DCMAKE_PREFIX_PATH=${prefix}"
    "-DCMAKE_EXE_LINKER_FLAGS=${LINK_FLAGS}")
run("${CMAKE_COMMAND}" --build "${consumer_build}")
expect_answer("${consumer_build}/consumer_shared")
expect_answer("${consumer_build}/consumer_static")
message(STATUS "CMake package: shared and static consumers answered")
if(FASTCGI)
  # Started without a FastCGI socket, the request loop runs once, as CGI.
  foreach(flavour IN ITEMS shared static)
    expect_answer("${CMAKE_COMMAND}" -E env REQUEST_METHOD=GET
      "QUERY_STRING=greeting=hello+world&to=%3Cyou%3E" "${consumer_build}/consumer_fcgi_${flavour}")
  endforeach()
  message(STATUS "CMake package, component fcgi: shared and static consumers answered")
endif()

# --- a missing component: the failure names it and where it comes from ---
file(GLOB fcgi_exports "${prefix}/*/cmake/plaincgi/plaincgiFcgiTargets*.cmake"
     "${prefix}/*/*/cmake/plaincgi/plaincgiFcgiTargets*.cmake")
foreach(file IN LISTS fcgi_exports)
  file(RENAME "${file}" "${file}.away")
endforeach()
set(missing_project "${WORK_DIR}/missing-component")
file(WRITE "${missing_project}/CMakeLists.txt"
  "cmake_minimum_required(VERSION 3.16)\nproject(missing NONE)\n"
  "find_package(plaincgi REQUIRED CONFIG COMPONENTS fcgi)\n")
# The package's folder is named: with no language, CMake would not look in a
# multiarch library folder (lib/x86_64-linux-gnu) for it.
file(GLOB_RECURSE config_file "${prefix}/*/plaincgiConfig.cmake")
get_filename_component(config_dir "${config_file}" DIRECTORY)
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${missing_project}" -B "${missing_project}/build"
    "-Dplaincgi_DIR=${config_dir}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
foreach(file IN LISTS fcgi_exports)
  file(RENAME "${file}.away" "${file}")
endforeach()
string(REGEX REPLACE "[ \n]+" " " err "${err}")
if(status EQUAL 0 OR NOT err MATCHES "component fcgi .* libplaincgi-fcgi-dev")
  message(FATAL_ERROR "find_package without the fcgi component did not say why:\n${err}")
endif()
message(STATUS "CMake package without the fcgi component: its failure names the package")

# --- pkg-config ---
if(NOT PKG_CONFIG)
  message(STATUS "pkg-config not found: the .pc file was installed but not used")
  return()
endif()
file(GLOB_RECURSE pc_file "${prefix}/*/plaincgi.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} "${pc_dir}")
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
run("${PKG_CONFIG}" --cflags plaincgi)
string(STRIP "${run_output}" cflags)
separate_arguments(cflags UNIX_COMMAND "${cflags}")
run("${PKG_CONFIG}" --libs plaincgi)
string(STRIP "${run_output}" libs)
separate_arguments(libs UNIX_COMMAND "${libs}")
separate_arguments(link_flags UNIX_COMMAND "${LINK_FLAGS}")
list(FILTER libs INCLUDE REGEX "^-L")
string(REGEX REPLACE "^-L" "" libdir "${libs}")
run("${C_COMPILER}" ${cflags} "${SOURCE_DIR}/main.c" -o "${WORK_DIR}/pc_shared"
    ${libs} -lplaincgi "-Wl,-rpath,${libdir}" ${link_flags})
expect_answer("${WORK_DIR}/pc_shared")
run("${C_COMPILER}" ${cflags} "${SOURCE_DIR}/main.c" -o "${WORK_DIR}/pc_static"
    ${libs} -Wl,-Bstatic -lplaincgi -Wl,-Bdynamic ${link_flags})
expect_answer("${WORK_DIR}/pc_static")
message(STATUS "pkg-config: shared and static consumers answered")

# The FastCGI flavour through its .pc file, with no fcgi.pc on the search
# path (libfcgi installs none on most systems): libfcgi is a private library
# of the shared flavour, named for static links.
if(NOT FASTCGI)
  return()
endif()
run("${PKG_CONFIG}" --libs plaincgi-fcgi)
string(STRIP "${run_output}" fcgi_libs)
if(NOT fcgi_libs MATCHES "-lplaincgi-fcgi$")
  message(FATAL_ERROR "pkg-config --libs plaincgi-fcgi gave '${fcgi_libs}'")
endif()
run("${PKG_CONFIG}" --static --libs plaincgi-fcgi)
string(STRIP "${run_output}" fcgi_static_libs)
if(NOT fcgi_static_libs MATCHES "-lplaincgi-fcgi -lfcgi$")
  message(FATAL_ERROR "pkg-config --static --libs plaincgi-fcgi gave '${fcgi_static_libs}'")
endif()
separate_arguments(fcgi_static_libs UNIX_COMMAND "${fcgi_static_libs}")
list(TRANSFORM fcgi_static_libs REPLACE "^-lplaincgi-fcgi$" "-l:libplaincgi-fcgi.a")
run("${C_COMPILER}" ${cflags} "${SOURCE_DIR}/fcgi_main.c" -o "${WORK_DIR}/pc_fcgi_static"
    ${fcgi_static_libs} ${link_flags})
expect_answer("${CMAKE_COMMAND}" -E env REQUEST_METHOD=GET
  "QUERY_STRING=greeting=hello+world&to=%3Cyou%3E" "${WORK_DIR}/pc_fcgi_static")
message(STATUS "pkg-config, plaincgi-fcgi without fcgi.pc: the static consumer answered")
