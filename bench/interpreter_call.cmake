# A batch file that CALLs itself, run by the real command interpreter: its
# time and peak memory beside one line and a chain sixteen deep.
deployr_add_bench_program(interpreter_call_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/interpreter_call_bench.cpp)
target_compile_definitions(interpreter_call_bench PRIVATE DEPLOYR_BINARY_DIR="${CMAKE_BINARY_DIR}")
add_dependencies(interpreter_call_bench command)
