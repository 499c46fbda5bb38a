# SPDX-License-Identifier: MIT
# Builds and runs the consumer in consumer/ against an installed or unpacked
# Orrery, as its users do. Run as cmake -DMODE=<mode> ... -P Consume.cmake:
#   install        cmake --install BUILD_DIR (component orrery) into PREFIX
#   find_package   the consumer's CMake project, with CMAKE_PREFIX_PATH=PREFIX
#   pkg_config     the consumer compiled by hand with pkg-config's flags
#   subdirectory   the consumer's CMake project with add_subdirectory(SOURCE_DIR)
#   archives       cpack in BUILD_DIR; checks what the .tar.gz and the .deb
#                  hold, then builds the consumer against both, unpacked
# WORK is this test's own scratch folder; it is emptied first.
cmake_minimum_required(VERSION 3.25)

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0)
        list(JOIN ARGN " " command)
        message(FATAL_ERROR "failed (${result}): ${command}\n${output}")
    endif()
endfunction()

# Runs a built consumer as a user's shell would, with no LD_LIBRARY_PATH.
function(run_consumer program)
    run(${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${program})
endfunction()

# The consumer's own CMake project, configured with the given arguments,
# built, and its programs (the library's host and the driver's, each as C and
# C++) run.
function(build_with_cmake folder)
    run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${folder} -G ${GENERATOR}
        -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_CXX_COMPILER=${CXX_COMPILER}
        "-DCMAKE_C_FLAGS=${FLAGS}" "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}"
        -DORRERY_EXPECTED_VERSION=${VERSION} ${ARGN})
    run(${CMAKE_COMMAND} --build ${folder} -j 4)
    foreach(program IN ITEMS consumer_c consumer_cxx consumer_run_c consumer_run_cxx)
        run_consumer(${folder}/${program})
    endforeach()
endfunction()

function(build_with_find_package prefix folder)
    build_with_cmake(${folder} -DCMAKE_PREFIX_PATH=${prefix} -DORRERY_EXPECTED_PREFIX=${prefix}
                     -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
endfunction()

# Only the prefix's orrery.pc and orrery-run.pc are seen: PKG_CONFIG_LIBDIR
# replaces the system's search path. The library's host links -lorrery, the
# driver's -lorrery-run alone.
function(build_with_pkg_config prefix folder)
    file(GLOB_RECURSE pc_files ${prefix}/*/orrery.pc)
    list(LENGTH pc_files count)
    if(NOT count EQUAL 1)
        message(FATAL_ERROR "expected one orrery.pc under ${prefix}, found: ${pc_files}")
    endif()
    get_filename_component(pc_dir ${pc_files} DIRECTORY)
    set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
    unset(ENV{PKG_CONFIG_PATH})
    separate_arguments(flags UNIX_COMMAND "${FLAGS}")
    file(MAKE_DIRECTORY ${folder})
    set(packages orrery orrery-run)
    set(sources consumer.c consumer_run.c)
    foreach(package source IN ZIP_LISTS packages sources)
        foreach(query IN ITEMS modversion cflags libs variable=libdir)
            execute_process(COMMAND ${PKG_CONFIG} --${query} ${package} RESULT_VARIABLE result
                            OUTPUT_VARIABLE answer ERROR_VARIABLE answer OUTPUT_STRIP_TRAILING_WHITESPACE)
            if(NOT result EQUAL 0)
                message(FATAL_ERROR "pkg-config --${query} ${package} failed: ${answer}")
            endif()
            string(REPLACE "variable=" "" query ${query})
            set(${query} ${answer})
        endforeach()
        if(NOT modversion STREQUAL VERSION)
            message(FATAL_ERROR "pkg-config says ${package} is version ${modversion}, expected ${VERSION}")
        endif()
        separate_arguments(cflags UNIX_COMMAND "${cflags}")
        separate_arguments(libs UNIX_COMMAND "${libs}")
        get_filename_component(program ${source} NAME_WE)
        run(${C_COMPILER} -std=c99 -Wall -Wextra -Wpedantic -Werror ${flags} ${cflags}
            "-DORRERY_EXPECTED_VERSION=\"${VERSION}\"" ${CONSUMER_DIR}/${source}
            -o ${folder}/${program} ${libs} -Wl,--enable-new-dtags -Wl,-rpath,${libdir})
        run_consumer(${folder}/${program})
    endforeach()
endfunction()

# Fails unless the files under root are exactly those of the package: the
# library and the driver with their sonames and development links, the headers, the CMake and
# pkg-config files and the license.
function(check_contents root)
    file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
    set(expected
        "include/orrery/orrery.h" "include/orrery/run.h"
        "lib/liborrery.so" "lib/liborrery.so.${VERSION_MAJOR}" "lib/liborrery.so.${VERSION}"
        "lib/liborrery-run.so" "lib/liborrery-run.so.${VERSION_MAJOR}" "lib/liborrery-run.so.${VERSION}"
        "lib/cmake/orrery/orreryConfig.cmake" "lib/cmake/orrery/orreryConfigVersion.cmake"
        "lib/cmake/orrery/orreryTargets.cmake" "lib/cmake/orrery/orreryTargets-*.cmake"
        "lib/pkgconfig/orrery.pc" "lib/pkgconfig/orrery-run.pc" "share/doc/orrery/LICENSE")
    set(unmatched ${found})
    foreach(pattern IN LISTS expected)
        string(REPLACE "." "\\." regex "${pattern}")
        string(REPLACE "*" "[a-z]+" regex "${regex}")
        set(hits ${found})
        list(FILTER hits INCLUDE REGEX "^${regex}$")
        if(NOT hits)
            message(FATAL_ERROR "${root} lacks ${pattern}; it holds: ${found}")
        endif()
        list(REMOVE_ITEM unmatched ${hits})
    endforeach()
    if(unmatched)
        message(FATAL_ERROR "${root} holds files that are not the library's: ${unmatched}")
    endif()
endfunction()

string(REGEX MATCH "^[0-9]+" VERSION_MAJOR "${VERSION}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

if(MODE STREQUAL "install")
    file(REMOVE_RECURSE ${PREFIX})
    run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX} --component orrery)
    check_contents(${PREFIX})
elseif(MODE STREQUAL "find_package")
    build_with_find_package(${PREFIX} ${WORK}/build)
elseif(MODE STREQUAL "pkg_config")
    build_with_pkg_config(${PREFIX} ${WORK}/build)
elseif(MODE STREQUAL "subdirectory")
    build_with_cmake(${WORK}/build -DORRERY_SOURCE_DIR=${SOURCE_DIR} "-DORRERY_SANITIZE=${SANITIZE}")
elseif(MODE STREQUAL "archives")
    run(${CPACK} --config ${BUILD_DIR}/CPackConfig.cmake -B ${WORK}/packages)
    file(GLOB tarballs ${WORK}/packages/orrery-${VERSION}-*.tar.gz)
    file(GLOB debs ${WORK}/packages/orrery_${VERSION}_*.deb)
    list(LENGTH tarballs tarball_count)
    list(LENGTH debs deb_count)
    if(NOT tarball_count EQUAL 1 OR NOT deb_count EQUAL 1)
        message(FATAL_ERROR "cpack made neither one .tar.gz nor one .deb: ${tarballs} ${debs}")
    endif()

    # The .tar.gz unpacks to one folder named after it, a prefix.
    file(MAKE_DIRECTORY ${WORK}/tgz)
    run(${CMAKE_COMMAND} -E chdir ${WORK}/tgz ${CMAKE_COMMAND} -E tar xzf ${tarballs})
    file(GLOB unpacked LIST_DIRECTORIES true RELATIVE ${WORK}/tgz ${WORK}/tgz/*)
    get_filename_component(tarball_name ${tarballs} NAME)
    string(REGEX REPLACE "\\.tar\\.gz$" "" tarball_name ${tarball_name})
    if(NOT unpacked STREQUAL tarball_name)
        message(FATAL_ERROR "${tarballs} unpacks to \"${unpacked}\", not to the one folder ${tarball_name}/")
    endif()
    set(tgz_prefix ${WORK}/tgz/${tarball_name})
    check_contents(${tgz_prefix})
    build_with_find_package(${tgz_prefix} ${WORK}/tgz-find-package)

    # The .deb, unpacked into a scratch root: everything under usr/.
    run(${DPKG_DEB} --extract ${debs} ${WORK}/root)
    check_contents(${WORK}/root/usr)
    execute_process(COMMAND ${DPKG_DEB} --field ${debs} Package Version Depends
                    OUTPUT_VARIABLE control COMMAND_ERROR_IS_FATAL ANY)
    foreach(field IN ITEMS "Package: orrery" "Version: ${VERSION}" "Depends: .*libc6.*")
        if(NOT control MATCHES "${field}")
            message(FATAL_ERROR "the .deb's control lacks \"${field}\":\n${control}")
        endif()
    endforeach()
    build_with_find_package(${WORK}/root/usr ${WORK}/deb-find-package)
    build_with_pkg_config(${WORK}/root/usr ${WORK}/deb-pkg-config)
else()
    message(FATAL_ERROR "unknown MODE ${MODE}")
endif()
message(STATUS "${MODE}: the consumer built and ran")
