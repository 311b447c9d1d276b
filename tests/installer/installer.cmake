# The installer: its screens, main sequence, description file and
# destination, in process and through the real deployr.
add_library(installer_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/screen_image.cpp
  ${CMAKE_CURRENT_LIST_DIR}/deployr_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/screen_machine.cpp)
target_link_libraries(installer_test_support PUBLIC test_support test_program_run test_machine platform)

deployr_add_test(installer_sequence_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/deployr_sequence_test.cpp
  LIBS installer_test_support)
add_dependencies(installer_sequence_test deployr)
if(TARGET sample_disk)
  add_dependencies(installer_sequence_test sample_disk)
endif()

deployr_add_test(installer_destination_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/destination_test.cpp
  LIBS installer installer_test_support)

deployr_add_test(installer_description_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/description_file_test.cpp
  LIBS installer installer_test_support test_machine)

deployr_add_test(installer_screens_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/screens_test.cpp
  LIBS installer installer_test_support test_machine)

deployr_add_test(installer_terminal_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/terminal_test.cpp
  LIBS installer_test_support test_tmux)
add_dependencies(installer_terminal_test deployr)
if(TARGET sample_disk)
  add_dependencies(installer_terminal_test sample_disk)
endif()

# The installer's side of the extraction (ExtractArchive, ExpandMember) over
# real files on an emulated drive.
deployr_add_test(expand_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/expand_test.cpp
  LIBS installer_extraction extraction_test_support)
deployr_add_test(archive_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_test.cpp
  LIBS installer_extraction extraction_test_support)

# What the host is told when deployr stops (its exit codes and the line of a run-time error).
deployr_add_test(host_report_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_report_test.cpp
  LIBS installer_test_support test_demo_floppy archive_writer)
add_dependencies(host_report_test deployr)
