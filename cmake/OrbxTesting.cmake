# orbx_add_test(NAME name SOURCES ... LIBS ... LABELS ... [ENVIRONMENT VAR=value])
# One GoogleTest program; each of its tests is registered with CTest under the given labels, run
# with the given variable set (one: test discovery splits a list into properties).
include(GoogleTest)

function(orbx_add_test)
  cmake_parse_arguments(T "" "NAME;ENVIRONMENT" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orbx_testing GTest::gtest GTest::gtest_main
                                          GTest::gmock)
  gtest_discover_tests(${T_NAME}
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENVIRONMENT}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# What the tests of windows run with: the leaks of the libraries under Qt left out of the leak
# checker's report. (They choose Qt's offscreen platform themselves, or a real X server.)
set(ORBX_GUI_TEST_ENVIRONMENT LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-gui.supp)
