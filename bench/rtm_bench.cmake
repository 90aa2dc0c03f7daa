# rtm_bench: the runtime's ring buffer against a mutex-guarded deque, a connected port write
# against memcpy, and the peak memory of a port fed huge samples (counted by this program's
# own operator new and delete).
add_executable(rtm_bench ${CMAKE_CURRENT_LIST_DIR}/rtm_bench.cpp)
target_link_libraries(rtm_bench PRIVATE kurvana_rtm kurvana_warnings benchmark::benchmark)
