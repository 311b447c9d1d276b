deployr_add_fuzzer(fat_image_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fat_image_fuzz.cpp
  LIBS platform)
deployr_add_fuzzer(fat_writer_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fat_writer_fuzz.cpp
  LIBS platform)
deployr_add_fuzzer(mdir_listing_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mdir_listing_fuzz.cpp
  LIBS platform)
