# SPDX-License-Identifier: MIT
# Read by cpack once per generator. The .deb installs into /usr; the .tar.gz
# unpacks to one folder named after the archive, orrery-<version>-<system>/,
# which is itself the prefix (include/, lib/, share/).
if(CPACK_GENERATOR STREQUAL "TGZ")
    set(CPACK_PACKAGING_INSTALL_PREFIX "/")
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()
