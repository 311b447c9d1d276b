deployr_add_test(dos_names_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_names_test.cpp LIBS platform)
deployr_add_test(dos_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_files_test.cpp LIBS test_machine platform)
deployr_add_test(runtime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp LIBS test_program_run test_machine platform)
add_executable(runtime_probe ${CMAKE_CURRENT_LIST_DIR}/runtime_probe.cpp)
target_link_libraries(runtime_probe PRIVATE platform)
add_dependencies(runtime_test runtime_probe)
# Image drives: mtools' listings, and the backend in process (skipped without mtools).
deployr_add_test(image_drive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/mtools_test.cpp ${CMAKE_CURRENT_LIST_DIR}/image_drive_test.cpp
  LIBS test_disk_images test_demo_floppy test_machine platform)
deployr_add_test(image_run_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_run_test.cpp
  LIBS test_disk_images test_program_run platform)
add_dependencies(image_run_test runtime_probe)
