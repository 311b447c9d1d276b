# The demo-disk builder `mkdemodisk`: a library (for the tests) and the
# program. Its parts by job: the options and the folders it reads
# (disk_options), the packing loop (disk_packing), the check beside it
# (disk_check), the disk writer (disk_writer, floppy_image), the files it
# reads and writes in blocks (disk_files).
add_library(diskbuilder STATIC
  ${CMAKE_CURRENT_LIST_DIR}/disk_options.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_packing.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_check.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_writer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/disk_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/floppy_image.cpp)
target_include_directories(diskbuilder PUBLIC ${CMAKE_SOURCE_DIR})
find_package(Threads REQUIRED)
target_link_libraries(diskbuilder PUBLIC extraction_core archive_writer checksums encoders platform Threads::Threads)

add_executable(mkdemodisk ${CMAKE_CURRENT_LIST_DIR}/mkdemodisk_main.cpp)
target_link_libraries(mkdemodisk PRIVATE diskbuilder)
# Its default programs folder is the sample disk, found from its own folder:
# in an installation by this relative path, in the build tree as ../disk.
file(RELATIVE_PATH disk_from_bin ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBEXECDIR}/${DEPLOYR_INSTALL_DISK_DIR})
target_compile_definitions(mkdemodisk PRIVATE DEPLOYR_INSTALLED_DISK_FROM_BIN="${disk_from_bin}")
set_target_properties(mkdemodisk PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
install(TARGETS mkdemodisk RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
