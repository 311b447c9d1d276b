deployr_add_fuzzer(implode_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/implode_fuzz.cpp
  LIBS decoder_implode decode_support)
