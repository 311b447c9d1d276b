# The sample demo disk's archive builder (used by sample/).
add_executable(sample_archive ${CMAKE_CURRENT_LIST_DIR}/sample_archive.cpp)
target_link_libraries(sample_archive PRIVATE archive_writer checksums)
