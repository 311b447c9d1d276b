# A program's start and end (the run time's Run and its error report, as
# real programs), and the supervision of image drives.
deployr_add_test(runtime_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_test.cpp LIBS test_program_run test_machine platform)
add_executable(runtime_probe ${CMAKE_CURRENT_LIST_DIR}/runtime_probe.cpp)
target_link_libraries(runtime_probe PRIVATE platform)
add_dependencies(runtime_test runtime_probe)
deployr_add_test(image_run_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_run_test.cpp
  LIBS test_disk_images test_program_run platform)
add_dependencies(image_run_test runtime_probe)
