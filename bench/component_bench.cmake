# component_bench: one cycle of a Kurvana instance loaded from Kurvana.so, next to the driver's
# setData for the same files; and an idle cycle.
add_executable(component_bench ${CMAKE_CURRENT_LIST_DIR}/component_bench.cpp)
target_link_libraries(component_bench PRIVATE kurvana_rtm kurvana_driver benchmark::benchmark kurvana_warnings)
target_compile_definitions(component_bench PRIVATE KURVANA_MODULE_PATH="$<TARGET_FILE:Kurvana>")
add_dependencies(component_bench Kurvana)
