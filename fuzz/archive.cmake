# The archive walk with the extraction driver and every decoder, over a
# fuzz-made archive file on an emulated drive; archive_seeds writes a seed
# corpus of small archives of every method in both layouts.
deployr_add_fuzzer(archive_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/archive_fuzz.cpp
  LIBS installer_extraction)
add_executable(archive_seeds ${CMAKE_CURRENT_LIST_DIR}/archive_seeds.cpp)
target_link_libraries(archive_seeds PRIVATE checksums archive_writer diskbuilder)
# decoder_seeds writes seeds for the decoder targets from plain files and
# real archives.
add_executable(decoder_seeds ${CMAKE_CURRENT_LIST_DIR}/decoder_seeds.cpp)
target_link_libraries(decoder_seeds PRIVATE arctester diskbuilder)
