# The archive tester and extractor `arctest`: the header walk and decoding
# of the extraction core, reported member by member; extraction writes
# through the emulated machine's DOS services, so that names come out as
# the installer creates them.
add_library(arctester STATIC
  ${CMAKE_CURRENT_LIST_DIR}/archive_index.cpp
  ${CMAKE_CURRENT_LIST_DIR}/arctest.cpp)
target_include_directories(arctester PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(arctester PUBLIC extraction_core platform)

add_executable(arctest ${CMAKE_CURRENT_LIST_DIR}/arctest_main.cpp)
target_link_libraries(arctest PRIVATE arctester)
set_target_properties(arctest PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
install(TARGETS arctest RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
