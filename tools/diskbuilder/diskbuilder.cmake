# The demo-disk builder `mkdemodisk`: a library (for the tests) and the program.
add_library(diskbuilder STATIC ${CMAKE_CURRENT_LIST_DIR}/disk_builder.cpp ${CMAKE_CURRENT_LIST_DIR}/floppy_image.cpp)
target_include_directories(diskbuilder PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(diskbuilder PUBLIC arctester archive_writer checksums
  encoder_method10 encoder_method11 encoder_method101 encoder_implode platform)

add_executable(mkdemodisk ${CMAKE_CURRENT_LIST_DIR}/mkdemodisk_main.cpp)
target_link_libraries(mkdemodisk PRIVATE diskbuilder)
target_compile_definitions(mkdemodisk PRIVATE DEPLOYR_DISK_DIR="${CMAKE_BINARY_DIR}/disk")
set_target_properties(mkdemodisk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
