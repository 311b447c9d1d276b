# The batch files run in a real DOS command interpreter (skipped without
# dosbox), and the builder's floppy image mounted there as drive A.
deployr_add_test(dosbox_batch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dosbox_batch_test.cpp
  LIBS test_machine test_disk_images test_program_run postinstall support platform)
add_dependencies(dosbox_batch_test starter deployr command)
if(TARGET sample_disk)
  add_dependencies(dosbox_batch_test sample_disk)
endif()
