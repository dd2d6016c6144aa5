# Compiler settings shared by every target of the project.

set(CMAKE_C_STANDARD 99)
set(CMAKE_C_STANDARD_REQUIRED ON)
set(CMAKE_C_EXTENSIONS OFF)
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)

if(NOT CMAKE_BUILD_TYPE AND NOT CMAKE_CONFIGURATION_TYPES)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "Build type" FORCE)
endif()

# Warnings for the project's own code, as an interface target that is never
# installed: consumers get none of these flags.
add_library(plaincgi_warnings INTERFACE)
target_compile_options(plaincgi_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wcast-qual -Wformat=2 -Wundef -Wnull-dereference -Wdouble-promotion
  -Wmissing-declarations
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast -Wnon-virtual-dtor>
  $<$<COMPILE_LANGUAGE:C>:-Wstrict-prototypes -Wmissing-prototypes>)
if(PLAINCGI_WARNINGS_AS_ERRORS)
  target_compile_options(plaincgi_warnings INTERFACE -Werror)
endif()

if(PLAINCGI_SANITIZE)
  add_compile_options(-fsanitize=${PLAINCGI_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${PLAINCGI_SANITIZE})
endif()
