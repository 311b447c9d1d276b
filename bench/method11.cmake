deployr_add_bench_program(method11_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method11_bench.cpp
  LIBS decoder_method11 encoder_method11
  ZLIB REQUIRED)
