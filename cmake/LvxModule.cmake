# One library per folder, its tests beside it.
#
#   lvx_module(NAME common DEPS Threads::Threads ICU::uc TEST_DEPS ...)
#
# The library `lvx_<NAME>` takes every *.cpp of the folder except *_test.cpp, *_fuzz.cpp
# and *_main.cpp; the tests `<NAME>_tests` take every *_test.cpp and run under CTest.
# A folder without library sources becomes an interface library.

# Translation units that take gigabytes to compile (Boost.Beast) share a small pool, so a
# parallel build on a machine with many cores and little memory per core stays alive.
set_property(GLOBAL APPEND PROPERTY JOB_POOLS lvx_heavy=2)
function(lvx_heavy target)
  set_property(TARGET ${target} PROPERTY JOB_POOL_COMPILE lvx_heavy)
endfunction()

function(lvx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wshadow=local)
  endif()
  if(LVX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

function(lvx_module)
  cmake_parse_arguments(M "" "NAME" "DEPS;TEST_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp")
  list(FILTER sources EXCLUDE REGEX "(_test|_fuzz|_main)\\.cpp$")
  foreach(ex ${M_EXCLUDE})
    list(REMOVE_ITEM sources "${CMAKE_CURRENT_SOURCE_DIR}/${ex}")
  endforeach()
  set(lib lvx_${M_NAME})
  if(sources)
    add_library(${lib} STATIC ${sources})
    target_include_directories(${lib} PUBLIC "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${lib} PUBLIC ${M_DEPS})
    lvx_warnings(${lib})
  else()
    add_library(${lib} INTERFACE)
    target_include_directories(${lib} INTERFACE "${PROJECT_SOURCE_DIR}")
    target_link_libraries(${lib} INTERFACE ${M_DEPS})
  endif()
  if(tests AND NOT LVX_FUZZ)
    lvx_test(NAME ${M_NAME} SOURCES ${tests} DEPS ${lib} ${M_TEST_DEPS})
  endif()
endfunction()

function(lvx_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  set(exe ${T_NAME}_tests)
  add_executable(${exe} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  lvx_warnings(${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LVX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

# A libFuzzer target, built only with LVX_FUZZ; CTest runs it for a bounded time.
function(lvx_fuzz)
  cmake_parse_arguments(F "" "NAME;SOURCE;SECONDS" "DEPS" ${ARGN})
  if(NOT LVX_FUZZ)
    return()
  endif()
  if(NOT F_SECONDS)
    set(F_SECONDS 20)
  endif()
  add_executable(${F_NAME}_fuzz ${F_SOURCE})
  target_link_libraries(${F_NAME}_fuzz PRIVATE ${F_DEPS})
  target_link_options(${F_NAME}_fuzz PRIVATE -fsanitize=fuzzer)
  add_dependencies(fuzzers ${F_NAME}_fuzz)
  set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}_corpus")
  add_test(NAME fuzz.${F_NAME}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=1
            $<TARGET_FILE:${F_NAME}_fuzz> -max_total_time=${F_SECONDS} -timeout=10 -rss_limit_mb=2048)
endfunction()

# Tests that play into and record the shared sinks of the test sound server: one at a time.
function(lvx_sound_server_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;DEPS" ${ARGN})
  if(LVX_FUZZ)
    return()
  endif()
  set(exe ${T_NAME}_tests)
  add_executable(${exe} ${T_SOURCES})
  target_link_libraries(${exe} PRIVATE ${T_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  lvx_warnings(${exe})
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "LVX_SOURCE_DIR=${PROJECT_SOURCE_DIR}" RESOURCE_LOCK sound_server_sinks RUN_SERIAL TRUE)
endfunction()
