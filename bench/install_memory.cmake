# Peak memory of the real deployr installing a 32 MB member beside a small
# one, against the small one alone (a fresh process per measurement).
deployr_add_benchmark(install_memory_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/install_memory_bench.cpp
  LIBS archive_writer encoder_method10 encoder_method11 encoder_method101 encoder_implode)
if(TARGET install_memory_bench)
  target_compile_definitions(install_memory_bench PRIVATE DEPLOYR_BINARY_DIR="${CMAKE_BINARY_DIR}")
  add_dependencies(install_memory_bench deployr)
endif()
