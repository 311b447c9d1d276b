# The checksums and the extraction driver with stored members.
if(TARGET ZLIB::ZLIB)
  deployr_add_benchmark(extraction_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/extraction_bench.cpp
    LIBS extraction ZLIB::ZLIB)
  target_compile_definitions(extraction_bench PRIVATE EXTRACTION_BENCH_ZLIB=1)
else()
  deployr_add_benchmark(extraction_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/extraction_bench.cpp
    LIBS extraction)
endif()
