deployr_add_test(method101_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method101_test.cpp
  LIBS decoder_method101 encoder_method101 worst_streams)
