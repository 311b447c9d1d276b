# starter run as a real program, and the program that records how it was
# started (for the command interpreter's tests too).
add_executable(record_probe ${CMAKE_CURRENT_LIST_DIR}/record_probe.cpp)
target_link_libraries(record_probe PRIVATE platform)
deployr_add_test(starter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/starter_test.cpp
  LIBS test_program_run test_machine launcher postinstall support platform)
add_dependencies(starter_test record_probe command starter)
