# soak_bench: a million samples through eight ports of a Kurvana instance loaded from Kurvana.so,
# with the recording stand-in as a gnuplot that drops its input; rate and memory growth. Then
# through a port with a history: memory, and no sample lost at 1 kHz.
add_executable(soak_bench ${CMAKE_CURRENT_LIST_DIR}/soak_bench.cpp)
target_link_libraries(soak_bench PRIVATE kurvana_rtm kurvana_driver kurvana_test_support
  benchmark::benchmark kurvana_warnings)
target_compile_definitions(soak_bench PRIVATE
  KURVANA_MODULE_PATH="$<TARGET_FILE:Kurvana>"
  KURVANA_FAKE_GNUPLOT_DIR="${KURVANA_FAKE_GNUPLOT_DIR}")
add_dependencies(soak_bench Kurvana kurvana_fake_gnuplot)
