# The versioned source tarball: `cmake --build <build> --target package_source`
# writes plaincgi-<version>.tar.gz into the build folder, holding the source
# tree under plaincgi-<version>/ without build folders, version control or
# installed node modules. The README's commands work in it as they do in a
# checkout: nothing in the build or the tests needs git.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME "${PROJECT_NAME}-${PROJECT_VERSION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
# Regular expressions on the full path of each file.
set(CPACK_SOURCE_IGNORE_FILES
  "/\\\\.git/" "/\\\\.git$" "/\\\\.cache/"
  "/build/" "/build-[^/]*/" "/obj-[^/]*/" "/node_modules/"
  "/compile_commands\\\\.json$"
  # What a package build leaves in debian/.
  "/debian/\\\\.debhelper/" "/debian/tmp/" "/debian/files$" "/debian/[^/]*\\\\.substvars$"
  "/debian/[^/]*\\\\.debhelper\\\\.log$" "/debian/debhelper-build-stamp$" "/debian/libplaincgi1/" "/debian/libplaincgi-dev/"
  "/debian/libplaincgi-fcgi1/" "/debian/libplaincgi-fcgi-dev/" "/debian/plaincgi-examples/")
include(CPack)
