# The machine's command interpreter: its parsing and formats, its batch
# reader over a fake line source, and the program itself run headless and
# in tmux.
deployr_add_test(command_line_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_line_test.cpp
  LIBS command_interpreter)
deployr_add_test(batch_file_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_file_test.cpp
  LIBS command_interpreter)
# The interpreter run headless on a drive C of its own.
add_library(test_interpreter_run STATIC ${CMAKE_CURRENT_LIST_DIR}/interpreter_run.cpp)
target_link_libraries(test_interpreter_run PUBLIC test_program_run test_demo_floppy test_support)
deployr_add_test(command_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_test.cpp
  LIBS test_interpreter_run test_program_run test_tmux test_demo_floppy)
add_dependencies(command_test record_probe command)
# The commands and the batch language as DOS 6.22 has them, table by table.
deployr_add_test(interpreter_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/batch_language_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/clock_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/copy_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/dir_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/redirection_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/settings_test.cpp
  LIBS test_interpreter_run test_disk_images)
add_dependencies(interpreter_test command)
deployr_add_test(interpreter_terminal_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_keys_test.cpp
  LIBS test_program_run test_tmux)
add_dependencies(interpreter_terminal_test command)
