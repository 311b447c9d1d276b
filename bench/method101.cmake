deployr_add_bench_program(method101_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method101_bench.cpp
  LIBS decoder_method101 encoder_method101 checksums
  ZLIB OPTIONAL)
