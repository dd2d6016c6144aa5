# Installs the headers (C and the C++ view), the libraries (shared and
# static, or static alone with BUILD_SHARED_LIBS=OFF), the CMake package and
# plaincgi.pc.
include(CMakePackageConfigHelpers)

set(PLAINCGI_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/plaincgi")

install(FILES "${PROJECT_SOURCE_DIR}/include/plaincgi.h" "${PROJECT_SOURCE_DIR}/include/plaincgi.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

# The FastCGI flavour's targets go in an export file of their own,
# plaincgiFcgiTargets.cmake, read where it is installed: a distribution can
# then ship the flavour in packages of its own (Debian: libplaincgi-fcgi1,
# libplaincgi-fcgi-dev), and the CGI library's file never names a library
# that is not there.
set(plaincgi_cgi_libraries ${plaincgi_libraries})
list(FILTER plaincgi_cgi_libraries EXCLUDE REGEX "^plaincgi_fcgi")
set(plaincgi_exports plaincgiTargets)
set(plaincgiTargets_libraries ${plaincgi_cgi_libraries})
if(PLAINCGI_FASTCGI)
  list(APPEND plaincgi_exports plaincgiFcgiTargets)
  set(plaincgiFcgiTargets_libraries ${plaincgi_libraries})
  list(FILTER plaincgiFcgiTargets_libraries INCLUDE REGEX "^plaincgi_fcgi")
endif()
foreach(export IN LISTS plaincgi_exports)
  install(TARGETS ${${export}_libraries}
    EXPORT ${export}
    LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
    RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
  install(EXPORT ${export}
    NAMESPACE plaincgi::
    DESTINATION "${PLAINCGI_CMAKE_DIR}")
endforeach()

configure_package_config_file(
  "${CMAKE_CURRENT_LIST_DIR}/plaincgiConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/plaincgiConfig.cmake"
  INSTALL_DESTINATION "${PLAINCGI_CMAKE_DIR}")
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/plaincgiConfigVersion.cmake"
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/plaincgiConfig.cmake"
  "${PROJECT_BINARY_DIR}/plaincgiConfigVersion.cmake"
  DESTINATION "${PLAINCGI_CMAKE_DIR}")

# The .pc file finds its prefix from its own place, so an install moved with
# `cmake --install --prefix` or DESTDIR still works.
set(PLAINCGI_PC_DIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig")
file(RELATIVE_PATH PLAINCGI_PC_TO_PREFIX "/prefix/${PLAINCGI_PC_DIR}" "/prefix")
string(REGEX REPLACE "/$" "" PLAINCGI_PC_TO_PREFIX "${PLAINCGI_PC_TO_PREFIX}")
configure_file("${CMAKE_CURRENT_LIST_DIR}/plaincgi.pc.in"
  "${PROJECT_BINARY_DIR}/plaincgi.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/plaincgi.pc" DESTINATION "${PLAINCGI_PC_DIR}")
if(PLAINCGI_FASTCGI)
  configure_file("${CMAKE_CURRENT_LIST_DIR}/plaincgi-fcgi.pc.in"
    "${PROJECT_BINARY_DIR}/plaincgi-fcgi.pc" @ONLY)
  install(FILES "${PROJECT_BINARY_DIR}/plaincgi-fcgi.pc" DESTINATION "${PLAINCGI_PC_DIR}")
endif()
