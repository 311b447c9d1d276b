# The checksums and the extraction driver with stored members.
deployr_add_bench_program(extraction_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/extraction_bench.cpp
  LIBS installer_extraction
  ZLIB OPTIONAL)
