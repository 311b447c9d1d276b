deployr_add_bench_program(implode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/implode_bench.cpp
  LIBS decoder_implode encoder_implode checksums
  ZLIB REQUIRED)
