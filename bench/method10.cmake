deployr_add_bench_program(method10_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method10_bench.cpp
  LIBS decoder_method10 encoder_method10
  ZLIB OPTIONAL)
