# Helpers shared by the tests that run the built programs headless
# (test_program_run), on a tmux terminal (test_tmux), from demo floppies
# laid out in temporary directories (test_demo_floppy), or run DOS commands
# in DOSBox (test_dosbox).
add_library(test_program_run STATIC ${CMAKE_CURRENT_LIST_DIR}/program_run.cpp)
target_link_libraries(test_program_run PUBLIC test_support)

add_library(test_tmux STATIC ${CMAKE_CURRENT_LIST_DIR}/tmux_session.cpp)
target_link_libraries(test_tmux PUBLIC test_program_run)

add_library(test_demo_floppy STATIC ${CMAKE_CURRENT_LIST_DIR}/demo_floppy.cpp)
target_link_libraries(test_demo_floppy PUBLIC test_support archive_writer)

add_library(test_dosbox STATIC ${CMAKE_CURRENT_LIST_DIR}/dosbox_run.cpp)
target_link_libraries(test_dosbox PUBLIC test_program_run platform)

# FAT disk images read and made with mtools (test_disk_images).
add_library(test_disk_images STATIC ${CMAKE_CURRENT_LIST_DIR}/disk_images.cpp)
target_link_libraries(test_disk_images PUBLIC test_support platform)
