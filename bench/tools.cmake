# The disk builder's compression and the tester's decoding per method, beside
# zlib's deflate at level 6 (zlib is linked here only, never into the tools).
deployr_add_bench_program(tools_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tools_bench.cpp
  LIBS diskbuilder
  ZLIB REQUIRED)
