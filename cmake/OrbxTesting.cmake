# orbx_add_test(NAME name SOURCES ... LIBS ... LABELS ...)
# One GoogleTest program; each of its tests is registered with CTest under the given labels.
include(GoogleTest)

function(orbx_add_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orbx_testing GTest::gtest GTest::gtest_main
                                          GTest::gmock)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}"
    DISCOVERY_TIMEOUT 60)
endfunction()
