# The leaves at the bottom of the platform: starting a host program.
deployr_add_test(host_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_process_test.cpp LIBS platform)
