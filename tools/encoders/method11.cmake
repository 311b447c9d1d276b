# Encoder for method 11, used by tests, the fuzz target and benchmarks.
add_library(encoder_method11 STATIC ${CMAKE_CURRENT_LIST_DIR}/method11_encoder.cpp)
target_include_directories(encoder_method11 PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(encoder_method11 PUBLIC encoder_match_finder)
