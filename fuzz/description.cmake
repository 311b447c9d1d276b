# The install description file read by the installer, on an emulated drive.
deployr_add_fuzzer(description_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/description_fuzz.cpp
  LIBS installer fuzz_machine)
