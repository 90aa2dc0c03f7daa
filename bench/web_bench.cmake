# web_bench: the live view through the driver and the real gnuplot, against gnuplot rendering the
# same frames alone; the window's drawing with the view on and no browser against it without.
if(TARGET kurvana_web AND TARGET kurvana_test_support)
  add_executable(web_bench ${CMAKE_CURRENT_LIST_DIR}/web_bench.cpp)
  target_link_libraries(web_bench PRIVATE kurvana_web kurvana_driver kurvana_test_support
                        benchmark::benchmark kurvana_warnings Threads::Threads)
endif()
