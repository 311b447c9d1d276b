# The screen file (DOS_SCREEN and the hand-over of the screen).
deployr_add_fuzzer(screen_file_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screen_file_fuzz.cpp
  LIBS platform)
