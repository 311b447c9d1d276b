# The table of packing methods, one row per encoder (the disk builder, the
# tests and the benchmarks pack through it).
add_library(encoders STATIC ${CMAKE_CURRENT_LIST_DIR}/encoders.cpp)
target_include_directories(encoders PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(encoders PUBLIC extraction_core encoder_method10 encoder_method11 encoder_method101 encoder_implode)
