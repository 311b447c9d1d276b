if(TARGET ZLIB::ZLIB)
  deployr_add_benchmark(method11_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/method11_bench.cpp
    LIBS decoder_method11 encoder_method11 ZLIB::ZLIB)
endif()
