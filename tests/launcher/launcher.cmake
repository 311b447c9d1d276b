# starter and the machine's command interpreter, run as real programs.
add_executable(record_probe ${CMAKE_CURRENT_LIST_DIR}/record_probe.cpp)
target_link_libraries(record_probe PRIVATE platform)
deployr_add_test(command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp
  LIBS test_program_run test_tmux test_demo_floppy)
add_dependencies(command_test record_probe command)
deployr_add_test(starter_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/starter_test.cpp
  LIBS test_program_run test_machine launcher postinstall support platform)
add_dependencies(starter_test record_probe command starter)
deployr_add_test(command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  LIBS command_interpreter)
