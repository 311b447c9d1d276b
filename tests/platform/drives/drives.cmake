# Image drives: mtools' listings, the backend in process and its FAT writer
# (skipped without mtools, the writer's checks without dosfstools).
deployr_add_test(image_drive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mtools_test.cpp ${CMAKE_CURRENT_LIST_DIR}/image_drive_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/fat_writer_test.cpp
  LIBS test_disk_images test_demo_floppy test_machine platform)
deployr_add_test(volume_serial_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/volume_serial_test.cpp LIBS platform)
