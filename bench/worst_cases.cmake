# The costliest inputs of every encoder and the costliest streams of every
# decoder, beside zlib's deflate of the same inputs where zlib is present.
deployr_add_bench_program(worst_cases_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/worst_cases_bench.cpp
  LIBS diskbuilder worst_streams decoder_method101
  ZLIB OPTIONAL)
