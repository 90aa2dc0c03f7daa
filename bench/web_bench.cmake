# web_bench: the live view's delivery against gnuplot's own render rate, and a host's cycle with
# the view on and no browser against the same cycle without it.
if(TARGET kurvana_web AND TARGET kurvana_test_support)
  add_executable(web_bench ${CMAKE_CURRENT_LIST_DIR}/web_bench.cpp)
  target_link_libraries(web_bench PRIVATE kurvana_web kurvana_test_support benchmark::benchmark
                        kurvana_warnings Threads::Threads)
endif()
