deployr_add_test(implode_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/implode_test.cpp
  LIBS decoder_implode encoder_implode)
