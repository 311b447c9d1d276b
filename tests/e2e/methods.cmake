# End to end: the real deployr installing archives of every method, built
# with the project's encoders and taken from the corpus.
deployr_add_test(methods_install_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/methods_install_test.cpp
  LIBS archive_writer encoder_method10 encoder_method11 encoder_method101 encoder_implode platform
    diskbuilder test_program_run test_demo_floppy test_support)
if(TARGET methods_install_test)
  add_dependencies(methods_install_test deployr)
endif()
