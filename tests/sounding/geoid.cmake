# Geoid tests: the corrector and the grid converter on synthetic grids, the converter's fuzz target, and
# the grid made from PROJ's EGM96 by the tool checked against cs2cs.
qm_add_test(test_geoid
  SOURCES
    geoid/GeoidGridLayoutTest.cpp
    geoid/GeoidGridToolTest.cpp
    geoid/WGS84EGMCorrectorTest.cpp
  LIBS qm_sounding qm_geoidgrid)
target_compile_definitions(test_geoid PRIVATE QM_GEOIDGRID_TOOL="$<TARGET_FILE:qmeteo-geoidgrid>")
add_dependencies(test_geoid qmeteo-geoidgrid)

qm_add_fuzz(fuzz_geoid_gtx SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/geoid/GtxFuzz.cpp LIBS qm_geoidgrid
            CORPUS ${PROJECT_SOURCE_DIR}/tests/data/fuzz/geoid)

# The real grid is built once per test run by the tool itself, shared by the tests that need it and
# removed afterwards (149 MB).
set(QM_GEOID_EGM96_DIR ${CMAKE_CURRENT_BINARY_DIR}/geoid-egm96)
set(QM_GEOID_EGM96_GRID ${QM_GEOID_EGM96_DIR}/qmetsysdata/egm2008wgs84.dat)
add_test(NAME geoid_build_egm96_grid
  COMMAND qmeteo-geoidgrid /usr/share/proj/egm96_15.gtx ${QM_GEOID_EGM96_GRID})
set_tests_properties(geoid_build_egm96_grid PROPERTIES FIXTURES_SETUP geoid_egm96)
add_test(NAME geoid_remove_egm96_grid COMMAND ${CMAKE_COMMAND} -E rm -rf ${QM_GEOID_EGM96_DIR})
set_tests_properties(geoid_remove_egm96_grid PROPERTIES FIXTURES_CLEANUP geoid_egm96)

# Its cases run as one ctest test, so the fixture applies to them all.
add_executable(test_geoid_oracle geoid/GeoidOracleTest.cpp)
target_link_libraries(test_geoid_oracle PRIVATE qm_options qm_sounding GTest::gmock GTest::gtest_main)
target_compile_definitions(test_geoid_oracle PRIVATE QM_GEOID_EGM96_GRID="${QM_GEOID_EGM96_GRID}")
add_test(NAME geoid_egm96_against_cs2cs COMMAND test_geoid_oracle)
set_tests_properties(geoid_egm96_against_cs2cs PROPERTIES FIXTURES_REQUIRED geoid_egm96)
