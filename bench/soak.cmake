# The soak benchmark: hours of an event's tile changes on a fake clock, with resident memory read
# at the start and at the end. Run by hand (`build/bench/soak_bench`); it takes a few minutes.
add_executable(soak_bench ${CMAKE_CURRENT_LIST_DIR}/SoakBench.cpp)
target_link_libraries(soak_bench PRIVATE signwall_wall_bench_main)
