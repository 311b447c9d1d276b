deployr_add_fuzzer(method101_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method101_fuzz.cpp
  LIBS decoder_method101 encoder_method101 decode_support)
