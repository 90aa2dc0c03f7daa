# Samples over the network bridge on loopback, against the in-process path and a bare
# omniORB call carrying the same bytes.
if(TARGET kurvana_rtm_corba)
  add_executable(bridge_bench ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp)
  target_link_libraries(bridge_bench PRIVATE kurvana_rtm_corba benchmark::benchmark kurvana_warnings Threads::Threads)
endif()
