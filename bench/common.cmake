# What the benchmarks share (bench/common/): the inputs, decoding through the
# extraction core and the counters, and zlib as a speed reference where it
# is present. The corpus and its members come from decode_support.
# This fragment sorts first among bench/*.cmake, so the others can use
# deployr_add_bench_program.
add_library(bench_inputs STATIC ${CMAKE_CURRENT_LIST_DIR}/common/bench_inputs.cpp)
target_include_directories(bench_inputs PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(bench_inputs PUBLIC decode_support benchmark::benchmark)

if(TARGET ZLIB::ZLIB)
  add_library(bench_zlib_reference STATIC ${CMAKE_CURRENT_LIST_DIR}/common/zlib_reference.cpp)
  target_link_libraries(bench_zlib_reference PUBLIC bench_inputs ZLIB::ZLIB)
endif()

# deployr_add_bench_program(NAME SOURCES ... LIBS ... [ZLIB OPTIONAL|REQUIRED])
# A benchmark linked with bench_inputs. With ZLIB, it is linked with the zlib
# reference too and built with BENCH_ZLIB=1 when zlib is present; REQUIRED
# leaves it out when zlib is absent.
function(deployr_add_bench_program name)
  cmake_parse_arguments(B "" "ZLIB" "SOURCES;LIBS" ${ARGN})
  if(B_ZLIB STREQUAL "REQUIRED" AND NOT TARGET ZLIB::ZLIB)
    return()
  endif()
  set(libs ${B_LIBS} bench_inputs)
  set(with_zlib OFF)
  if(B_ZLIB AND TARGET ZLIB::ZLIB)
    list(APPEND libs bench_zlib_reference)
    set(with_zlib ON)
  endif()
  deployr_add_benchmark(${name} SOURCES ${B_SOURCES} LIBS ${libs})
  if(with_zlib)
    target_compile_definitions(${name} PRIVATE BENCH_ZLIB=1)
  endif()
endfunction()
