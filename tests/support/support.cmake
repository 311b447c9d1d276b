deployr_add_test(probes_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/probes_test.cpp LIBS test_machine support platform)
deployr_add_test(short_text_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/short_text_test.cpp LIBS support)
