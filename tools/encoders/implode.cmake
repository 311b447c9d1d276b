# Encoder for methods 106-109 (Imploding), used by tests and benchmarks.
add_library(encoder_implode STATIC ${CMAKE_CURRENT_LIST_DIR}/implode_encoder.cpp)
target_include_directories(encoder_implode PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(encoder_implode PUBLIC encoder_match_finder)
