# Peak memory of the real deployr installing a 32 MB member beside a small
# one, against the small one alone (a fresh process per measurement).
deployr_add_bench_program(install_memory_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/install_memory_bench.cpp
  LIBS archive_writer diskbuilder checksums)
target_compile_definitions(install_memory_bench PRIVATE DEPLOYR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(install_memory_bench deployr)
