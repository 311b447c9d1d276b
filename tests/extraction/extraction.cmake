# Tests of the extraction core (headers, the method table, the block loop),
# the checksums, and extraction seen from the sample disk and deployr.
add_library(extraction_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/extraction_support.cpp)
target_link_libraries(extraction_test_support PUBLIC
  test_machine test_demo_floppy archive_writer diskbuilder)

deployr_add_test(checksums_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/checksums_test.cpp
  LIBS checksums)
deployr_add_test(member_headers_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/member_headers_test.cpp
  LIBS extraction_core archive_writer)
deployr_add_test(member_decoding_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/member_decoding_test.cpp
  LIBS extraction_core extraction_test_support)
deployr_add_test(sample_disk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sample_disk_test.cpp
  LIBS installer_extraction extraction_test_support)
if(TARGET sample_disk_test)
  target_compile_definitions(sample_disk_test PRIVATE DEPLOYR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(sample_disk_test sample_disk)
endif()
deployr_add_test(deployr_extraction_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployr_extraction_test.cpp
  LIBS extraction_test_support installer_test_support test_demo_floppy)
if(TARGET deployr_extraction_test)
  target_compile_definitions(deployr_extraction_test PRIVATE DEPLOYR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
  add_dependencies(deployr_extraction_test deployr sample_disk)
endif()
