# What a host builds against: the public headers, a pkg-config file and a
# CMake package with the target Zeb00400::zeb00400.
include(CMakePackageConfigHelpers)

install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/zeb00400 DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

configure_file(${CMAKE_CURRENT_LIST_DIR}/package/zeb00400.pc.in ${PROJECT_BINARY_DIR}/package/zeb00400.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/package/zeb00400.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(ZEB_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Zeb00400)
install(EXPORT Zeb00400Targets NAMESPACE Zeb00400:: DESTINATION ${ZEB_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/Zeb00400ConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/package/Zeb00400Config.cmake
              ${PROJECT_BINARY_DIR}/package/Zeb00400ConfigVersion.cmake
        DESTINATION ${ZEB_CMAKE_DIR})
