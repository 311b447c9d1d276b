add_library(encoder_method101 STATIC ${CMAKE_CURRENT_LIST_DIR}/method101_encoder.cpp)
target_include_directories(encoder_method101 PUBLIC ${CMAKE_SOURCE_DIR})
