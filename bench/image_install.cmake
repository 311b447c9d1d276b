# Installing archives of 1,000, 5,000 and 20,000 one-byte stored members
# through the real deployr onto a FAT16 disk image, beside the same install
# onto a host directory (skipped without mtools).
deployr_add_bench_program(image_install_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_install_bench.cpp
  LIBS archive_writer checksums platform)
target_compile_definitions(image_install_bench PRIVATE DEPLOYR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(image_install_bench deployr)
