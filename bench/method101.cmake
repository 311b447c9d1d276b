if(TARGET ZLIB::ZLIB)
  deployr_add_benchmark(method101_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/method101_bench.cpp
    LIBS decoder_method101 encoder_method101 ZLIB::ZLIB)
  target_compile_definitions(method101_bench PRIVATE METHOD101_BENCH_ZLIB=1)
else()
  deployr_add_benchmark(method101_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/method101_bench.cpp
    LIBS decoder_method101 encoder_method101)
endif()
