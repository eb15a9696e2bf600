include_guard(GLOBAL)

# Strict warnings for our own targets only; third-party headers come in as system includes.
# Tests name a parameterised suite's generator argument `row`, since GoogleTest's own macro
# calls its parameter `info` (-Wshadow).
function(zm_target_warnings target)
  target_compile_options(${target} PRIVATE
    -Wall -Wextra -Wshadow -Wconversion -Wsign-conversion -Wold-style-cast)
  if(ZM_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Directory holding the per-executable HOME of the tests, so no test touches the real home.
set(ZM_TEST_HOME_ROOT ${PROJECT_BINARY_DIR}/test-homes)

# zm_add_test(NAME <name> SOURCES <files...> [LIBS <targets...>] [ENV <VAR=value...>]
#             [LABELS <labels...>] [TIMEOUT <seconds>])
# One GoogleTest executable; each test case becomes its own CTest test.
function(zm_add_test)
  cmake_parse_arguments(ARG "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  zm_target_warnings(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} zm_test_support zm_test_machine GTest::gtest GTest::gmock Threads::Threads)
  set(home ${ZM_TEST_HOME_ROOT}/${ARG_NAME})
  file(MAKE_DIRECTORY ${home})
  # An empty property value would swallow the next property name, so only set what is given.
  # gtest_discover_tests flattens list-valued properties, so the environment reaches the
  # test processes through env(1) as the executor instead of the ENVIRONMENT property.
  # The stand-in's registry of groups and devices is a machine of the test process's own below
  # HOME (tests/common/sim_machine.cpp), so that test processes running at the same time do not
  # see each other's.
  set_target_properties(${ARG_NAME} PROPERTIES
    CROSSCOMPILING_EMULATOR "env;HOME=${home};ZM_TEST_SIM_MACHINES=${home}/hailort-sim;${ZM_SANITIZER_TEST_ENV};${ARG_ENV}")
  set(properties TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  include(GoogleTest)
  gtest_discover_tests(${ARG_NAME}
    DISCOVERY_MODE PRE_TEST
    NO_PRETTY_VALUES
    DISCOVERY_TIMEOUT 60
    PROPERTIES ${properties})
endfunction()

# Makes a benchmark program run on a simulated machine of its own in the temporary directory, as
# each test process does (tests/common/sim_machine.cpp), so that another program holding the
# default registry's devices cannot stop it. zm_add_benchmark does it for its programs.
function(zm_bench_machine target)
  target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/tests/common/sim_machine.cpp)
endfunction()

# zm_add_benchmark(NAME <name> SOURCES <files...> [LIBS <targets...>])
function(zm_add_benchmark)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  zm_bench_machine(${ARG_NAME})
  zm_target_warnings(${ARG_NAME})
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} benchmark::benchmark Threads::Threads)
endfunction()

# Adds every immediate subdirectory of the current source directory that has a CMakeLists.txt.
function(zm_add_child_directories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# zm_add_fuzzer(NAME <name> SOURCES <files...> [LIBS <targets...>])
# A libFuzzer target; its seed corpus lives in fuzz/corpus/<name>/.
function(zm_add_fuzzer)
  cmake_parse_arguments(ARG "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${ARG_NAME} ${ARG_SOURCES})
  zm_target_warnings(${ARG_NAME})
  target_compile_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_options(${ARG_NAME} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${ARG_NAME} PRIVATE ${ARG_LIBS} Threads::Threads)
  set_property(GLOBAL APPEND PROPERTY ZM_FUZZERS ${ARG_NAME})
endfunction()
