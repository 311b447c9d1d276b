# `screensvg`: a DOS_SCREEN file as an SVG picture (the README's pictures).
add_library(screen_svg STATIC ${CMAKE_CURRENT_LIST_DIR}/screen_svg.cpp)
target_include_directories(screen_svg PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(screen_svg PUBLIC platform)

add_executable(screensvg ${CMAKE_CURRENT_LIST_DIR}/screensvg_main.cpp)
target_link_libraries(screensvg PRIVATE screen_svg)
set_target_properties(screensvg PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
install(TARGETS screensvg RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
