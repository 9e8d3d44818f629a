# The sign-in poller's benchmark. It starts the same private servers as the intake tests, so it is
# built only with them.
if(TARGET signwall_intake_test_support)
  find_package(benchmark REQUIRED)
  add_executable(intake_bench ${CMAKE_CURRENT_LIST_DIR}/IntakeBench.cpp
                              ${CMAKE_CURRENT_LIST_DIR}/../tests/support/TempFolder.cpp)
  target_link_libraries(intake_bench PRIVATE signwall_core signwall_intake_test_support
                        benchmark::benchmark)
  target_include_directories(intake_bench PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tests)
  target_compile_definitions(intake_bench PRIVATE
    SIGNWALL_SOURCE_DIR_DEFAULT="${CMAKE_CURRENT_LIST_DIR}/.."
    SIGNWALL_BINARY_DIR_DEFAULT="${CMAKE_BINARY_DIR}")
endif()
