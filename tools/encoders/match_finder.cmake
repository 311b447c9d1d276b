# The match finder of the LZ77 encoders (methods 11 and 106-109).
add_library(encoder_match_finder STATIC ${CMAKE_CURRENT_LIST_DIR}/match_finder.cpp)
target_include_directories(encoder_match_finder PUBLIC ${CMAKE_SOURCE_DIR})
