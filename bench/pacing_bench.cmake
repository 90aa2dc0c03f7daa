# pacing_bench: a measuring program, not a Google Benchmark and not run by ctest (it needs gnuplot,
# Xvfb and spare cores): Kurvana under a 1 kHz source against gnuplot alone drawing the same plot.
# How to run it: the opening comment of pacing_bench.cpp.
# It needs the test-support library and the recording gnuplot stand-in, which come with the tests
# (KURVANA_BUILD_TESTS).
if(NOT TARGET kurvana_fake_gnuplot)
  message(STATUS "pacing_bench is not built: it needs the tests' gnuplot stand-in (KURVANA_BUILD_TESTS=ON)")
  return()
endif()
add_executable(pacing_bench ${CMAKE_CURRENT_LIST_DIR}/pacing_bench.cpp)
target_link_libraries(pacing_bench PRIVATE kurvana_rtm kurvana_driver kurvana_test_support kurvana_warnings Threads::Threads)
target_compile_definitions(pacing_bench PRIVATE
  KURVANA_MODULE_PATH="$<TARGET_FILE:Kurvana>"
  KURVANA_FAKE_GNUPLOT_DIR="${KURVANA_FAKE_GNUPLOT_DIR}")
add_dependencies(pacing_bench Kurvana kurvana_fake_gnuplot)
