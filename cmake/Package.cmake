# What a host builds against: the public headers, a pkg-config file and a
# CMake package with the target Zeb00400::zeb00400.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zeb00400 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)

file(RELATIVE_PATH ZEB_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(${CMAKE_CURRENT_LIST_DIR}/package/zeb00400.pc.in ${PROJECT_BINARY_DIR}/package/zeb00400.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zeb00400.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(ZEB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zeb00400)
install(EXPORT Zeb00400Targets NAMESPACE Zeb00400:: DESTINATION ${ZEB_CMAKE_DIR} COMPONENT dev)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/Zeb00400ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/Zeb00400Config.cmake
              ${PROJECT_BINARY_DIR}/package/Zeb00400ConfigVersion.cmake
        DESTINATION ${ZEB_CMAKE_DIR} COMPONENT dev)

if(WIN32)
  # The Windows setup program is made from dist/windows (tools/windows/setup.nsi).
  return()
endif()

# The manual pages of the tools, compressed as Debian wants them.
set(ZEB_MAN_PAGES zebhost zebquery zebcds)
set(man_gz)
foreach(page ${ZEB_MAN_PAGES})
  set(gz ${PROJECT_BINARY_DIR}/man/${page}.1.gz)
  add_custom_command(OUTPUT ${gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n < \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/tools/man/${page}.1 ${gz}
    DEPENDS ${PROJECT_SOURCE_DIR}/tools/man/${page}.1
    VERBATIM)
  list(APPEND man_gz ${gz})
endforeach()
add_custom_target(zebman ALL DEPENDS ${man_gz})
install(FILES ${man_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)

# Debian packages (cmake --build build --target package): the module, its
# development files and the tools, in the layout of the installation above.
set(ZEB_PUBLISHER "ZEB00400 maintainers" CACHE STRING "Who publishes the packages and the setup program")
set(ZEB_PACKAGE_MAINTAINER "${ZEB_PUBLISHER} <maintainers@users.noreply.c-seed-3c04b333.example>"
    CACHE STRING "The packages' Maintainer field")
set(ZEB_DEB_RUNTIME libzeb00400-1)
set(ZEB_DEB_DEV libzeb00400-dev)
set(ZEB_DEB_TOOLS zeb00400-tools)

# Each package's copyright file, in a component install only (what CPack
# runs): a `cmake --install` of a prefix gets none of these folders.
foreach(pair "runtime|${ZEB_DEB_RUNTIME}" "dev|${ZEB_DEB_DEV}" "tools|${ZEB_DEB_TOOLS}")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(CODE "if(CMAKE_INSTALL_COMPONENT)
  file(INSTALL \"${CMAKE_CURRENT_LIST_DIR}/package/copyright\" \"${PROJECT_BINARY_DIR}/package/changelog.gz\"
       DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}\"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()" COMPONENT ${component})
endforeach()
# Debian's changelog, one entry for this version, dated by the last commit.
execute_process(COMMAND git -C ${PROJECT_SOURCE_DIR} log -1 --format=%aD
                OUTPUT_VARIABLE ZEB_RELEASE_DATE OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
if(NOT ZEB_RELEASE_DATE)
  string(TIMESTAMP ZEB_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
endif()
file(WRITE ${PROJECT_BINARY_DIR}/package/changelog
"zeb00400 (${PROJECT_VERSION}) stable; urgency=medium

  * Release ${PROJECT_VERSION}.

 -- ${ZEB_PACKAGE_MAINTAINER}  ${ZEB_RELEASE_DATE}
")
execute_process(COMMAND sh -c "gzip -9n < package/changelog > package/changelog.gz"
                WORKING_DIRECTORY ${PROJECT_BINARY_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zeb00400)
set(CPACK_PACKAGE_VENDOR "${ZEB_PUBLISHER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZEB_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "")
# Run-time dependencies from the binaries; the module's own libraries are
# found in the build tree.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_LIBRARY_OUTPUT_DIRECTORY})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${ZEB_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# Other packages' dependencies on the module come from its shlibs file; the
# ldconfig trigger refreshes the linker's cache after an install or removal.
file(WRITE ${PROJECT_BINARY_DIR}/package/deb/shlibs
     "libzeb00400 1 ${ZEB_DEB_RUNTIME} (>= ${PROJECT_VERSION})\n")
file(WRITE ${PROJECT_BINARY_DIR}/package/deb/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/package/deb/shlibs ${PROJECT_BINARY_DIR}/package/deb/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# What Qt loads at run time, which no binary names: the SQLite driver of the
# sample database and the platform plug-ins; the other databases' drivers and
# the Arial-metric fonts where the counter has them.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libqt6sql6-sqlite, qt6-qpa-plugins")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_RECOMMENDS "libqt6sql6-odbc, libqt6sql6-psql, fonts-liberation2")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "delivery-address screen module for point-of-sale hosts
The module a point-of-sale host loads to take a consumer's delivery
address: the screen, its query functions and the CEP lookup, behind a
C interface. With its own libraries, the sample database and an example
of the host's settings.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${ZEB_DEB_DEV})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_ARCHITECTURE amd64)
set(CPACK_COMPONENT_DEV_DESCRIPTION "delivery-address screen module for point-of-sale hosts (development files)
The C interface's headers, a pkg-config file and a CMake package for a
host that links the module.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${ZEB_DEB_TOOLS})
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "delivery-address screen module for point-of-sale hosts (tools)
zebhost, a demo host that opens the screen or runs a query function;
zebquery, the query functions from the command line; zebcds, which writes
and reads the module's settings files.")

include(CPack)
