# The batch files run in a real DOS command interpreter (skipped without
# dosbox), and the builder's floppy image mounted there as drive A.
deployr_add_test(dosbox_batch_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dosbox_batch_test.cpp
  LIBS test_dosbox test_machine test_disk_images test_program_run postinstall support platform)
add_dependencies(dosbox_batch_test starter deployr command)
if(TARGET sample_disk)
  add_dependencies(dosbox_batch_test sample_disk)
endif()
# The machine's command interpreter beside DOSBox's own (skipped without dosbox).
deployr_add_test(command_dosbox_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_dosbox_test.cpp
  LIBS test_dosbox test_program_run test_machine postinstall support platform)
add_dependencies(command_dosbox_test command)
# DOS programs handed to DOSBox through the command interpreter.
deployr_add_test(dos_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dos_program_test.cpp
  LIBS test_dosbox test_program_run)
add_dependencies(dos_program_test command starter runtime_probe)
# DOSBox in its sandbox: DOS programs that try to reach past their drives,
# the refusal where the sandbox cannot be made, the end with the machine.
deployr_add_test(dosbox_sandbox_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/dosbox_sandbox_test.cpp
  LIBS test_dosbox test_disk_images test_program_run)
add_dependencies(dosbox_sandbox_test command)
