# The tree as others build and install it: a Release build with Debian's
# build flags (warnings not errors, the compiler's own file prefix map) that
# passes the suite, and its installation, which runs with the build tree
# gone; and the Debian package. They work in scratch folders below this
# build; the nested builds leave them out, so nothing recurses. They run
# alone (RUN_SERIAL), so that the nested builds and suite do not crowd the
# rest of the suite.
if(DEPLOYR_BUILD_CHECKS)
  set(packaging_work ${CMAKE_BINARY_DIR}/packaging)
  add_test(NAME Packaging.ReleaseBuildWithDebianFlagsPassesTheSuite
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/rebuild.sh ${CMAKE_SOURCE_DIR} ${packaging_work} ${CMAKE_GENERATOR}
      ${CMAKE_CXX_COMPILER} ${DEPLOYR_CORPUS_DIR})
  set_tests_properties(Packaging.ReleaseBuildWithDebianFlagsPassesTheSuite PROPERTIES
    FIXTURES_SETUP packaging_build RUN_SERIAL TRUE TIMEOUT 3600 LABELS packaging)
  add_test(NAME Packaging.TheInstalledProgramsRunWithoutTheBuildTree
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/install_and_run.sh ${packaging_work} ${CMAKE_INSTALL_LIBEXECDIR}
      ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_DOCDIR})
  set_tests_properties(Packaging.TheInstalledProgramsRunWithoutTheBuildTree PROPERTIES
    FIXTURES_REQUIRED packaging_build RUN_SERIAL TRUE TIMEOUT 600 LABELS packaging)
  # The Debian package, built from a copy of the tree with debian/, checked
  # by lintian and installed into a scratch root (skipped without Debian's
  # packaging tools).
  add_test(NAME Packaging.TheDebianPackagePassesLintianAndItsProgramsAndManualPagesWork
    COMMAND sh ${CMAKE_CURRENT_LIST_DIR}/debian_package.sh ${CMAKE_SOURCE_DIR}
      ${CMAKE_BINARY_DIR}/packaging-deb ${PROJECT_VERSION} 6)
  set_tests_properties(Packaging.TheDebianPackagePassesLintianAndItsProgramsAndManualPagesWork PROPERTIES
    RUN_SERIAL TRUE TIMEOUT 1800 LABELS packaging SKIP_RETURN_CODE 77)
endif()
