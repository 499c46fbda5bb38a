# SPDX-License-Identifier: MIT
# `cpack` (run in the build folder) makes orrery-<version>-Linux.tar.gz
# (unpacking to the folder orrery-<version>-Linux/) and,
# on Linux, orrery_<version>_<arch>.deb: the component "orrery" of the install, that is
# the library and the driver, their headers, the CMake and pkg-config packages
# and the license.
# The host programs are not in them. The .deb's dependencies (the C and C++
# runtimes, the parallel runtime) come from dpkg-shlibdeps (package dpkg-dev).
set(CPACK_PACKAGE_NAME orrery)
set(CPACK_PACKAGE_VENDOR "The Orrery developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    set(CPACK_GENERATOR TGZ DEB)
else()
    set(CPACK_GENERATOR TGZ)
endif()
set(CPACK_SOURCE_GENERATOR "")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")

# One package holding the one component.
set(CPACK_COMPONENTS_ALL orrery)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_ARCHIVE_FILE_NAME "orrery-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}")

set(CPACK_PACKAGING_INSTALL_PREFIX /usr)  # the .deb's; the .tar.gz's is its own folder
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/OrreryCPackOptions.cmake")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "The Orrery developers")
set(CPACK_DEBIAN_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "liborrery computes gravity, integrates, detects collisions and resolves
 tides for a host that drives it through fifteen C functions. The package
 holds the shared library and its driver liborrery-run, their C headers and
 the CMake and pkg-config files. License: MIT.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
