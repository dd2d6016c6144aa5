# Installs the headers (C and the C++ view), both libraries, the CMake package and plaincgi.pc.
include(CMakePackageConfigHelpers)

set(PLAINCGI_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/plaincgi")

install(FILES "${PROJECT_SOURCE_DIR}/include/plaincgi.h" "${PROJECT_SOURCE_DIR}/include/plaincgi.hpp"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")

install(TARGETS ${plaincgi_libraries}
  EXPORT plaincgiTargets
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

install(EXPORT plaincgiTargets
  NAMESPACE plaincgi::
  DESTINATION "${PLAINCGI_CMAKE_DIR}")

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
