# Finds cpp-httplib as Debian builds it (libcpp-httplib-dev: httplib.h and a
# compiled libcpp-httplib.so) and defines CppHttplib::CppHttplib. The
# library's pkg-config file carries the definitions it was compiled with
# (OpenSSL, zlib, Brotli support), which every user of httplib.h must repeat.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
    pkg_check_modules(PC_CPP_HTTPLIB QUIET cpp-httplib)
endif()
find_path(CppHttplib_INCLUDE_DIR NAMES httplib.h HINTS ${PC_CPP_HTTPLIB_INCLUDE_DIRS})
find_library(CppHttplib_LIBRARY NAMES cpp-httplib HINTS ${PC_CPP_HTTPLIB_LIBRARY_DIRS})
include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(CppHttplib REQUIRED_VARS CppHttplib_LIBRARY CppHttplib_INCLUDE_DIR
                                  VERSION_VAR PC_CPP_HTTPLIB_VERSION)
if(CppHttplib_FOUND AND NOT TARGET CppHttplib::CppHttplib)
    find_package(Threads REQUIRED)
    set(definitions ${PC_CPP_HTTPLIB_CFLAGS_OTHER})
    list(FILTER definitions INCLUDE REGEX "^-D")
    list(TRANSFORM definitions REPLACE "^-D" "")
    add_library(CppHttplib::CppHttplib UNKNOWN IMPORTED)
    set_target_properties(CppHttplib::CppHttplib PROPERTIES
        IMPORTED_LOCATION ${CppHttplib_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${CppHttplib_INCLUDE_DIR}
        INTERFACE_COMPILE_DEFINITIONS "${definitions}"
        INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()
mark_as_advanced(CppHttplib_INCLUDE_DIR CppHttplib_LIBRARY)
