# DOS path canonicalisation and the DOS names of host names.
deployr_add_fuzzer(dos_names_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_names_fuzz.cpp
  LIBS platform)
