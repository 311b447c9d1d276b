# The readers of mtools' output (mdir's listing, minfo's geometry, mattrib's lines).
deployr_add_fuzzer(mtools_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mtools_fuzz.cpp
  LIBS platform)
