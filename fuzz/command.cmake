# The command interpreter's batch files: the reader, the command-line parser, the interpreter.
deployr_add_fuzzer(command_fuzz
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/command_fuzz.cpp
  LIBS command_interpreter fuzz_machine)
