# Encoder for method 10, used by tests, benchmarks and the sample disk. It
# runs the decoder's own recycling sweep on its copy of the dictionary.
add_library(encoder_method10 STATIC ${CMAKE_CURRENT_LIST_DIR}/method10_encoder.cpp)
target_include_directories(encoder_method10 PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(encoder_method10 PUBLIC decoder_method10)
