# The post-install files: the batch file writers and the auxiliary copier.
deployr_add_test(batch_files_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/batch_files_test.cpp
  LIBS test_demo_floppy test_machine postinstall support platform)
deployr_add_test(aux_copy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/aux_copy_test.cpp
  LIBS test_machine postinstall support platform)
