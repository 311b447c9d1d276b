# Tests of the tools around the system: the archive tester and the disk builder.
deployr_add_test(arctester_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/arctester_test.cpp
  LIBS arctester archive_writer checksums diskbuilder installer_extraction extraction_test_support test_demo_floppy)
deployr_add_test(diskbuilder_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/diskbuilder_test.cpp
  LIBS diskbuilder arctester)
# The real programs: the builder's disks installed through starter and deployr.
deployr_add_test(demodisk_install_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/demodisk_install_test.cpp
  LIBS diskbuilder test_program_run test_demo_floppy)
add_dependencies(demodisk_install_test mkdemodisk arctest starter deployr command)
# The disk builder's floppy images, read back with mtools (skipped without it).
deployr_add_test(floppy_image_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/floppy_image_test.cpp
  LIBS diskbuilder test_disk_images test_program_run test_demo_floppy)
add_dependencies(floppy_image_test mkdemodisk)
# The encoders packing as a stream: pieces of any size give the same stream;
# the table of packing methods.
deployr_add_test(encoders_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/encoders_test.cpp
  LIBS extraction_core encoders worst_streams)
# The screen picture tool, and the README's pictures made again by the repository's script.
# zlib reads the PNG that rsvg-convert renders of a picture.
find_package(ZLIB)
deployr_add_test(screensvg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screensvg_test.cpp
  LIBS screen_svg platform test_program_run)
target_compile_definitions(screensvg_test PRIVATE DEPLOYR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
if(ZLIB_FOUND)
  target_link_libraries(screensvg_test PRIVATE ZLIB::ZLIB)
  target_compile_definitions(screensvg_test PRIVATE DEPLOYR_HAVE_ZLIB=1)
else()
  target_compile_definitions(screensvg_test PRIVATE DEPLOYR_HAVE_ZLIB=0)
endif()
add_dependencies(screensvg_test screensvg deployr)
if(TARGET sample_disk)
  add_dependencies(screensvg_test sample_disk)
endif()
