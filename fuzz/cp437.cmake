# The code page 437 and UTF-8 conversions.
deployr_add_fuzzer(cp437_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/cp437_fuzz.cpp
  LIBS platform)
