# orbx_add_test(NAME name SOURCES ... LIBS ... LABELS ... [ENVIRONMENT VAR=value]
#               [TIMEOUT seconds] [COST weight] [RESOURCE_LOCK name])
# One GoogleTest program; each of its tests is registered with CTest under the given labels, run
# with the given variable set (one: test discovery splits a list into properties) and a deadline
# (2 minutes unless given). COST marks the long tests, which CTest then starts first; tests that
# share a RESOURCE_LOCK never run side by side (the whole-program runs with real timings).
# Labels: unit (starts no process), host (starts processes of its own: orbx-hostd, helper
# programs, forks), e2e (runs the built programs whole), gui (windows); package (the .deb).
include(GoogleTest)

# Test sources are compiled without optimisation in every build: they spend their time waiting on
# processes, and this halves their share of the build. They share one precompiled header, which
# needs the same flags everywhere: position-independent as Qt wants it, whatever the test links.
set(orbx_test_compile_options $<$<NOT:$<CONFIG:Debug>>:-O0> -fPIC)
set(orbx_test_precompiled_headers <gmock/gmock.h> <gtest/gtest.h> <algorithm> <chrono> <cstdint>
    <filesystem> <fstream> <functional> <map> <memory> <optional> <set> <sstream> <string>
    <string_view> <thread> <vector>)

function(orbx_add_test)
  cmake_parse_arguments(T "" "NAME;ENVIRONMENT;TIMEOUT;COST;RESOURCE_LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  if(NOT T_COST)
    set(T_COST 0)
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} orbx_testing GTest::gtest GTest::gtest_main
                                          GTest::gmock)
  orbx_test_build_settings(${T_NAME})
  gtest_discover_tests(${T_NAME}
    # No test shows a window on the developer's desktop: those that need a display start one.
    PROPERTIES LABELS "${T_LABELS}" ENVIRONMENT "${T_ENVIRONMENT}" TIMEOUT ${T_TIMEOUT}
               COST ${T_COST} ENVIRONMENT_MODIFICATION "DISPLAY=unset:;WAYLAND_DISPLAY=unset:"
               RESOURCE_LOCK "${T_RESOURCE_LOCK}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# The compile settings of a test program: no optimisation, and the shared precompiled header.
function(orbx_test_build_settings target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${orbx_test_compile_options})
  if(target STREQUAL orbx_test_pch)
    target_precompile_headers(${target} PRIVATE ${orbx_test_precompiled_headers})
  else()
    target_precompile_headers(${target} REUSE_FROM orbx_test_pch)
  endif()
endfunction()

# The program that owns the tests' precompiled header.
function(orbx_add_test_precompiled_header)
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/orbx_test_pch.cpp CONTENT "int main() { return 0; }\n")
  add_executable(orbx_test_pch ${PROJECT_BINARY_DIR}/orbx_test_pch.cpp)
  target_link_libraries(orbx_test_pch PRIVATE GTest::gtest GTest::gmock)
  orbx_test_build_settings(orbx_test_pch)
endfunction()

# What the tests of windows run with: the leaks of the libraries under Qt left out of the leak
# checker's report. (They choose Qt's offscreen platform themselves, or a real X server.)
set(ORBX_GUI_TEST_ENVIRONMENT LSAN_OPTIONS=suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan-gui.supp)

# Writes orbx-targets.txt into the build's top folder: "target=file" for every program and
# library, with "source=" and "build=", so that tests find them at run time (testing/paths.h)
# instead of through paths compiled in.
function(orbx_write_target_list)
  set(lines "source=${PROJECT_SOURCE_DIR}\nbuild=${PROJECT_BINARY_DIR}\n")
  set(dirs ${PROJECT_SOURCE_DIR})
  while(dirs)
    list(POP_FRONT dirs dir)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    list(APPEND dirs ${subdirs})
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
        string(APPEND lines "${target}=$<TARGET_FILE:${target}>\n")
      endif()
    endforeach()
  endwhile()
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/orbx-targets.txt CONTENT "${lines}")
endfunction()
