# Encoder for method 101 (Shrinking), used by tests and benchmarks. It runs
# the decoder's own partial clear on its copy of the dictionary.
add_library(encoder_method101 STATIC ${CMAKE_CURRENT_LIST_DIR}/method101_encoder.cpp)
target_include_directories(encoder_method101 PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(encoder_method101 PUBLIC decoder_method101)
