deployr_add_fuzzer(method11_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method11_fuzz.cpp
  LIBS decoder_method11 encoder_method11 decode_support)
