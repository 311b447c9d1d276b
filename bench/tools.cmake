# The disk builder's compression and the tester's decoding per method, beside
# zlib's deflate at level 6 (zlib is linked here only, never into the tools).
deployr_add_bench_program(tools_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp
  LIBS encoders
  ZLIB REQUIRED)
# The mixed input of the benchmarks written to a file, for the whole-process
# comparison (tools/compare_speed.sh).
add_executable(mixed_input ${CMAKE_CURRENT_LIST_DIR}/mixed_input.cpp)
target_link_libraries(mixed_input PRIVATE bench_inputs)
