deployr_add_test(method10_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method10_test.cpp
  LIBS decoder_method10 encoder_method10 worst_streams)
