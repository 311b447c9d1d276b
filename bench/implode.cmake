if(TARGET ZLIB::ZLIB)
  deployr_add_benchmark(implode_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/implode_bench.cpp
    LIBS decoder_implode encoder_implode ZLIB::ZLIB)
endif()
