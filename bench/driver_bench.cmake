# driver_bench: Gnuplot::setData against a default-state std::ofstream (the baseline) and against
# std::to_chars into one buffer plus one write(). The wrapped calls count system calls per rewrite.
add_executable(driver_bench ${CMAKE_CURRENT_LIST_DIR}/driver_bench.cpp)
target_link_libraries(driver_bench PRIVATE kurvana_driver kurvana_warnings benchmark::benchmark
  "-Wl,--wrap=open,--wrap=mkostemp,--wrap=write,--wrap=close,--wrap=rename,--wrap=unlink")
