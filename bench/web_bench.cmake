# web_bench: the live view of a hosted Kurvana.so with the real gnuplot, against gnuplot rendering
# the same frames alone; the window's drawing with the view on and no browser against it without.
if(TARGET kurvana_web)
  kurvana_add_hosting_bench(web_bench)
  if(TARGET web_bench)
    target_link_libraries(web_bench PRIVATE kurvana_web Threads::Threads)
  endif()
endif()
