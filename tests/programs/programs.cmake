# The disk programs as files: the stubs and the overlay they run.
deployr_add_test(disk_programs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/disk_programs_test.cpp LIBS test_program_run)
add_dependencies(disk_programs_test starter deployr command)
