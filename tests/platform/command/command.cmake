# The machine's command interpreter: its parsing and formats, its batch
# reader over a fake line source, and the program itself run headless and
# in tmux.
deployr_add_test(command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  LIBS command_interpreter)
deployr_add_test(batch_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_file_test.cpp
  LIBS command_interpreter)
deployr_add_test(command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp
  LIBS test_program_run test_tmux test_demo_floppy)
add_dependencies(command_test record_probe command)
