# The Arial-metric Liberation fonts (Debian's fonts-liberation2, SIL Open
# Font License): the Windows installation ships two of them as the stand-in
# for a missing Arial; the tests use them too.
set(ZEB_LIBERATION_DIR /usr/share/fonts/truetype/liberation2 CACHE PATH "The Liberation fonts' folder")

# zeb_add_test(NAME SOURCES src... LIBS lib...)
# One Qt Test executable registered with CTest, run on the offscreen platform.
function(zeb_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  # The same Qt modules for every test, so that all share one precompiled
  # QtTest (cmake/Precompile.cmake).
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  if(";${T_LIBS};" MATCHES ";(zeb00400|zebtestsupport|hostlib|hux00002|zebplatform|Qt6::Widgets);")
    target_link_libraries(${name} PRIVATE Qt6::Widgets Qt6::Sql Qt6::Network)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(WIN32)
    zeb_windows_path(data "${PROJECT_SOURCE_DIR}/tests/data")
    zeb_windows_path(sample "${ZEB_SAMPLE_DB}")
    set(env "${ZEB_TEST_PLATFORM_ENV};ZEB_TEST_DATA=${data};ZEB_SAMPLE_DB=${sample}")
    add_dependencies(${name} zebruntime)
  else()
    set(env "QT_QPA_PLATFORM=offscreen;ZEB_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;ZEB_SAMPLE_DB=${ZEB_SAMPLE_DB}")
  endif()
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}" TIMEOUT 300)
endfunction()

# zeb_library_exports(TARGET DEFINE)
# A shared library whose headers mark their exports with a macro that DEFINE
# switches to exporting. MinGW would then export the marked symbols only;
# like the Linux build it exports them all, for the tests.
function(zeb_library_exports target define)
  target_compile_definitions(${target} PRIVATE ${define})
  if(MINGW)
    target_link_options(${target} PRIVATE -Wl,--export-all-symbols)
  endif()
endfunction()
