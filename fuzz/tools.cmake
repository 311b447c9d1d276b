deployr_add_fuzzer(arctester_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/arctester_fuzz.cpp
  LIBS arctester)
