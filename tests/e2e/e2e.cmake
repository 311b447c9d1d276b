# End to end: the real deployr's post-install steps, and starter's typical run.
deployr_add_test(deployr_postinstall_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployr_postinstall_test.cpp
  LIBS installer_test_support archive_writer test_demo_floppy test_support)
add_dependencies(deployr_postinstall_test deployr)
deployr_add_test(typical_run_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/typical_run_test.cpp
  LIBS installer_test_support test_program_run test_tmux test_demo_floppy test_support)
add_dependencies(typical_run_test starter deployr command)
if(TARGET sample_disk)
  add_dependencies(typical_run_test sample_disk)
endif()
deployr_add_test(hostile_disk_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/hostile_disk_test.cpp
  LIBS installer_test_support archive_writer test_demo_floppy test_program_run test_support)
add_dependencies(hostile_disk_test deployr)
# Installing from floppy and hard-disk images in drive A (skipped without mtools).
deployr_add_test(image_install_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/image_install_test.cpp
  LIBS test_disk_images test_program_run test_tmux test_demo_floppy test_support)
add_dependencies(image_install_test starter deployr command)
if(TARGET sample_disk)
  add_dependencies(image_install_test sample_disk)
endif()
# Every program's and tool's --help and --version.
deployr_add_test(host_options_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_options_test.cpp LIBS test_program_run)
add_dependencies(host_options_test starter deployr command mkdemodisk arctest screensvg)
# Each argument form that a program's --help documents, run for what it says.
deployr_add_test(help_forms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/help_forms_test.cpp LIBS test_program_run)
add_dependencies(help_forms_test starter deployr command mkdemodisk arctest)
if(TARGET sample_disk)
  add_dependencies(help_forms_test sample_disk)
endif()
# Every way a run ends, for each program and both kinds of drive A, on a real terminal (tmux).
deployr_add_test(ways_out_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/ways_out_test.cpp
  LIBS installer_test_support test_disk_images test_program_run test_tmux test_demo_floppy test_support)
add_dependencies(ways_out_test starter deployr command)
# Demo floppies: the disk programs' size, the builder's floppies and the
# sample image, and INSTALL typed at the prompt on a demo disk.
deployr_add_test(demo_floppy_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_floppy_test.cpp
  LIBS test_disk_images test_program_run test_support)
add_dependencies(demo_floppy_test starter deployr command mkdemodisk)
if(TARGET sample_disk)
  add_dependencies(demo_floppy_test sample_disk)
endif()
# The disk programs are small but in sanitizer builds; the 640 KB are the
# default configuration's (g++, RelWithDebInfo): clang's -Oz code is
# larger, and so is a Release build's, whose decoders are built at -O3, with
# a distribution's hardening flags.
if(DEPLOYR_SANITIZE OR DEPLOYR_FUZZ)
  set(small_disk_programs 0)
else()
  set(small_disk_programs 1)
endif()
if(small_disk_programs AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
  set(disk_programs_budget 1)
else()
  set(disk_programs_budget 0)
endif()
target_compile_definitions(demo_floppy_test PRIVATE DEPLOYR_SMALL_DISK_PROGRAMS=${small_disk_programs}
  DEPLOYR_DISK_PROGRAMS_BUDGET=${disk_programs_budget})
