# Tests of the archive container, the extraction driver and the checksums.
add_library(extraction_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/extraction_support.cpp)
target_link_libraries(extraction_test_support PUBLIC
  test_machine archive_writer encoder_method10 encoder_method11 encoder_method101 encoder_implode)

deployr_add_test(checksums_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/checksums_test.cpp
  LIBS checksums)
deployr_add_test(expand_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/expand_test.cpp
  LIBS extraction extraction_test_support)
deployr_add_test(archive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_test.cpp
  LIBS extraction extraction_test_support)
