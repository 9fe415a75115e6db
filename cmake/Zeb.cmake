# zeb_add_test(NAME SOURCES src... LIBS lib...)
# One Qt Test executable registered with CTest, run on the offscreen platform.
function(zeb_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${T_LIBS})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZEB_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;ZEB_SAMPLE_DB=${ZEB_SAMPLE_DB}"
    TIMEOUT 300)
endfunction()
