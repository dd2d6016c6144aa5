# Provides GTest::gtest, GTest::gtest_main and GTest::gmock for the tests, and
# sets PLAINCGI_HAVE_GOOGLETEST. Natively the installed package is used; a
# cross build (including -m32) compiles GoogleTest for the target from the
# sources Debian's googletest package installs. A target without a C++
# runtime (the musl build) has no GoogleTest at all.
set(PLAINCGI_GOOGLETEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH
  "GoogleTest sources, used when cross-compiling or when no package is found")

if(DEFINED PLAINCGI_TARGET_HAS_CXX_RUNTIME AND NOT PLAINCGI_TARGET_HAS_CXX_RUNTIME)
  set(PLAINCGI_HAVE_GOOGLETEST FALSE)
  return()
endif()
set(PLAINCGI_HAVE_GOOGLETEST TRUE)

if(NOT CMAKE_CROSSCOMPILING)
  find_package(GTest QUIET)
endif()
if(NOT TARGET GTest::gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory("${PLAINCGI_GOOGLETEST_SOURCE_DIR}"
    "${PROJECT_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # GoogleTest 1.11 and later define the GTest:: names themselves.
  foreach(library IN ITEMS gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
endif()
include(GoogleTest)

# Listing a test program's tests means running it, under the emulator when
# cross-compiling. Do that when ctest runs rather than after every link, so a
# build never depends on the emulator and a fresh build folder lists the
# tests of the program actually being tested.
if(CMAKE_CROSSCOMPILING)
  set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
endif()
