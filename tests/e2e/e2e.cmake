# End to end: the real deployr's post-install steps, and starter's typical run.
deployr_add_test(deployr_postinstall_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployr_postinstall_test.cpp
  LIBS installer_test_support archive_writer test_support)
add_dependencies(deployr_postinstall_test deployr)
