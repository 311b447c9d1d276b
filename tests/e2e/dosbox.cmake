# The batch files run in a real DOS command interpreter (skipped without dosbox).
deployr_add_test(dosbox_batch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dosbox_batch_test.cpp
  LIBS test_dosbox test_machine postinstall support platform)
