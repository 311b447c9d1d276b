# The console: screen model, code page 437, key decoding, the screen file,
# the console over its headless and terminal front ends.
deployr_add_test(platform_console_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/screen_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cp437_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/keys_test.cpp
  LIBS platform)
