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

# The helpers every test tree shares (header-only). Defined here rather than under tests/,
# because the per-part test folders are configured before tests/ is.
add_library(kurvana_test_support INTERFACE)
target_include_directories(kurvana_test_support INTERFACE ${PROJECT_SOURCE_DIR}/tests/support)

# kurvana_add_test(NAME name SOURCES a.cpp ... [LIBS lib ...] [ENV K=V ...] [LABELS l ...] [TIMEOUT s])
# One GoogleTest executable, registered with CTest as one entry.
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
