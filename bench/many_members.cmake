# Installing archives of 1,000, 5,000 and 20,000 one-byte stored members
# through the real deployr, beside the archive tester extracting them.
deployr_add_bench_program(many_members_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/many_members_bench.cpp
  LIBS archive_writer checksums)
target_compile_definitions(many_members_bench PRIVATE DEPLOYR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(many_members_bench deployr arctest)
