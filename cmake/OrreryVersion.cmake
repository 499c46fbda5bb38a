# SPDX-License-Identifier: MIT
# Reads the library's version from the ORRERY_VERSION_MAJOR, _MINOR and _PATCH
# macros of the public header into ORRERY_VERSION, before project() uses it.
# The header holds the only copy, so a host and the build cannot disagree.
set(orrery_header "${CMAKE_CURRENT_LIST_DIR}/../include/orrery/orrery.h")
file(STRINGS "${orrery_header}" orrery_version_lines
     REGEX "^#define ORRERY_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+$")
set(ORRERY_VERSION "")
foreach(part IN ITEMS MAJOR MINOR PATCH)
    set(number "")
    foreach(line IN LISTS orrery_version_lines)
        if(line MATCHES "^#define ORRERY_VERSION_${part} +([0-9]+)$")
            set(number "${CMAKE_MATCH_1}")
        endif()
    endforeach()
    if(number STREQUAL "")
        message(FATAL_ERROR "${orrery_header} defines no ORRERY_VERSION_${part}")
    endif()
    list(APPEND ORRERY_VERSION "${number}")
endforeach()
list(JOIN ORRERY_VERSION "." ORRERY_VERSION)
unset(orrery_header)
unset(orrery_version_lines)
