# The console: screen model, code page 437, key decoding, the screen file,
# the console over its headless and terminal front ends.
add_executable(console_probe ${CMAKE_CURRENT_LIST_DIR}/console_probe.cpp)
target_link_libraries(console_probe PRIVATE platform)

deployr_add_test(platform_console_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/screen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../cp437_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keys_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/line_editor_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screen_file_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/console_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/terminal_test.cpp
  LIBS platform test_program_run)
add_dependencies(platform_console_test console_probe)

deployr_add_test(platform_terminal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_tmux_test.cpp
  LIBS platform test_tmux)
add_dependencies(platform_terminal_test console_probe)
