if(TARGET ZLIB::ZLIB)
  deployr_add_benchmark(method10_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/method10_bench.cpp
    LIBS decoder_method10 encoder_method10 ZLIB::ZLIB)
  target_compile_definitions(method10_bench PRIVATE METHOD10_BENCH_ZLIB=1)
else()
  deployr_add_benchmark(method10_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/method10_bench.cpp
    LIBS decoder_method10 encoder_method10)
endif()
