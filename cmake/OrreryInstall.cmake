# SPDX-License-Identifier: MIT
# What `cmake --install` puts under a prefix, all in the component "orrery":
#   lib/liborrery.so*                      the library
#   lib/liborrery-run.so*                  the driver (run/CMakeLists.txt installs it)
#   include/orrery/orrery.h                the public header
#   include/orrery/run.h                   the driver's header
#   lib/cmake/orrery/                      find_package(orrery): targets orrery::orrery and orrery::run
#   lib/pkgconfig/orrery.pc                pkg-config --cflags --libs orrery
#   lib/pkgconfig/orrery-run.pc            pkg-config --cflags --libs orrery-run (the driver)
#   share/doc/orrery/LICENSE
# Every path in the packages is relative to the prefix, so the tree may be
# moved or unpacked anywhere (a .deb extracted into a scratch root included).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Users of the library, inside this build (add_subdirectory) and outside it
# (the imported target), get the header's directory with the target.
target_include_directories(orrery PUBLIC
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
# One name for both: orrery::orrery, whether found or added as a subdirectory.
add_library(orrery::orrery ALIAS orrery)
set_target_properties(orrery PROPERTIES EXPORT_NAME orrery)

set(ORRERY_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/orrery"
    CACHE STRING "Where the CMake package files go, relative to the prefix")
set(ORRERY_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig"
    CACHE STRING "Where orrery.pc and orrery-run.pc go, relative to the prefix")

install(TARGETS orrery EXPORT orreryTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT orrery NAMELINK_COMPONENT orrery
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT orrery
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT orrery)
install(FILES ${PROJECT_SOURCE_DIR}/include/orrery/orrery.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orrery COMPONENT orrery)
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT orrery)
if(MINGW)
    # For MSVC hosts: lib /def:orrery.def /machine:x64 makes an import library.
    install(FILES ${PROJECT_BINARY_DIR}/bin/orrery.def DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT orrery)
endif()

# The CMake package.
install(EXPORT orreryTargets NAMESPACE orrery:: DESTINATION ${ORRERY_INSTALL_CMAKEDIR} COMPONENT orrery)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/orreryConfig.cmake.in
    ${PROJECT_BINARY_DIR}/package/orreryConfig.cmake
    INSTALL_DESTINATION ${ORRERY_INSTALL_CMAKEDIR})
# A new minor version adds and keeps; a new major version may break.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/orreryConfigVersion.cmake
    COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/orreryConfig.cmake ${PROJECT_BINARY_DIR}/package/orreryConfigVersion.cmake
        DESTINATION ${ORRERY_INSTALL_CMAKEDIR} COMPONENT orrery)

# The pkg-config file finds the prefix from its own place (${pcfiledir}).
foreach(dir IN ITEMS CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_INCLUDEDIR ORRERY_INSTALL_PKGCONFIGDIR)
    if(IS_ABSOLUTE "${${dir}}")
        message(FATAL_ERROR "${dir} must be relative to the prefix, not ${${dir}}")
    endif()
endforeach()
file(RELATIVE_PATH ORRERY_PC_TO_PREFIX "/prefix/${ORRERY_INSTALL_PKGCONFIGDIR}" "/prefix")
string(REGEX REPLACE "/$" "" ORRERY_PC_TO_PREFIX "${ORRERY_PC_TO_PREFIX}")
foreach(package IN ITEMS orrery orrery-run)
    configure_file(${CMAKE_CURRENT_LIST_DIR}/${package}.pc.in ${PROJECT_BINARY_DIR}/package/${package}.pc @ONLY)
    install(FILES ${PROJECT_BINARY_DIR}/package/${package}.pc DESTINATION ${ORRERY_INSTALL_PKGCONFIGDIR}
            COMPONENT orrery)
endforeach()
