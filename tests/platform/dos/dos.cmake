# DOS's services: names and paths, the file services over host directories.
deployr_add_test(dos_names_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_names_test.cpp LIBS platform)
deployr_add_test(dos_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_files_test.cpp LIBS test_machine platform)
deployr_add_test(runtime_report_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/runtime_report_test.cpp LIBS test_machine platform)
deployr_add_test(dos_devices_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/devices_test.cpp LIBS test_machine platform)
