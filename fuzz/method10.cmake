deployr_add_fuzzer(method10_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method10_fuzz.cpp
  LIBS decoder_method10 encoder_method10 decode_support)
