# component_bench: one cycle of a Kurvana instance loaded from Kurvana.so, next to the driver's
# setData for the same files; and an idle cycle.
add_executable(component_bench ${CMAKE_CURRENT_LIST_DIR}/component_bench.cpp)
target_link_libraries(component_bench PRIVATE kurvana_rtm kurvana_driver kurvana_test_support
  benchmark::benchmark kurvana_warnings)
target_compile_definitions(component_bench PRIVATE
  KURVANA_MODULE_PATH="$<TARGET_FILE:Kurvana>"
  KURVANA_FAKE_GNUPLOT_DIR="${KURVANA_FAKE_GNUPLOT_DIR}")
add_dependencies(component_bench Kurvana kurvana_fake_gnuplot)
