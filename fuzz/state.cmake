# The machine state handed between a program and its child.
deployr_add_fuzzer(state_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/state_fuzz.cpp
  LIBS platform fuzz_machine)
