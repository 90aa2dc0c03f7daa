# Project-wide compile settings and the one helper that adds a test.

add_library(kurvana_warnings INTERFACE)
target_compile_options(kurvana_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(KURVANA_WERROR)
  target_compile_options(kurvana_warnings INTERFACE -Werror)
endif()

if(KURVANA_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(KURVANA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT KURVANA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "KURVANA_SANITIZE must be '', 'address' or 'thread', not '${KURVANA_SANITIZE}'")
endif()

# The test-support library every test links (tests/support, headers <kurvana/test/...>): files
# and folders, the bounded wait, the stderr capture, child processes, the process table, the
# gnuplot stand-in's records. Built once, here in the top folder rather than under tests/,
# because the per-part test folders are configured before tests/ is. feeder.h, kurvana_host.h and
# alias_literal.h are header-only: the tests that include them link the runtime or the driver.
if(KURVANA_BUILD_TESTS)
  set(_support ${PROJECT_SOURCE_DIR}/tests/support)
  add_library(kurvana_test_support STATIC
    ${_support}/src/child.cpp
    ${_support}/src/env.cpp
    ${_support}/src/files.cpp
    ${_support}/src/loopback.cpp
    ${_support}/src/processes.cpp
    ${_support}/src/stand_in.cpp
    ${_support}/src/stderr_capture.cpp
    ${_support}/src/wait.cpp)
  target_include_directories(kurvana_test_support PUBLIC ${_support}/include)
  target_link_libraries(kurvana_test_support PUBLIC kurvana_base GTest::gtest Threads::Threads
                        PRIVATE kurvana_warnings)
endif()

# kurvana_add_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [ENV K=V ...] [LABELS l ...] [TIMEOUT s])
# One GoogleTest executable linked with the test-support library, registered with CTest as one
# entry.
function(kurvana_add_test)
  cmake_parse_arguments(T "" "NAME;TIMEOUT" "SOURCES;LIBS;ENV;LABELS" ${ARGN})
  if(NOT T_NAME OR NOT T_SOURCES)
    message(FATAL_ERROR "kurvana_add_test needs NAME and SOURCES")
  endif()
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main kurvana_warnings kurvana_test_support
                        Threads::Threads)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_ENV)
    set_tests_properties(${T_NAME} PROPERTIES ENVIRONMENT "${T_ENV}")
  endif()
  if(T_LABELS)
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
