# The machine's settings (DOS_DRIVES and the other DOS_ variables).
deployr_add_fuzzer(settings_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/settings_fuzz.cpp
  LIBS platform)
