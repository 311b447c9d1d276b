# The leaves at the bottom of the platform (starting a host program), and
# the rooms' order as the sources' includes show it.
deployr_add_test(host_process_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_process_test.cpp LIBS platform)
deployr_add_test(platform_rooms_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/rooms_test.cpp)
target_compile_definitions(platform_rooms_test PRIVATE DEPLOYR_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
