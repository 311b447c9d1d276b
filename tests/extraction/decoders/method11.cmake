deployr_add_test(method11_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/method11_test.cpp
  LIBS decoder_method11 encoder_method11)
deployr_add_test(history_window_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/history_window_test.cpp
  LIBS history_window)
