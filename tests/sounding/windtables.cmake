# Wind limit tables and the forecast line: lookups, the table options and the options store, the text
# files; and the fuzz target of the table file reader.
qm_add_test(test_windtables
  SOURCES
    windtables/WindLayerFileTest.cpp
    windtables/WindLayerLookupTest.cpp
    windtables/WindLayerOptionsTest.cpp
    windtables/WindTableTextTest.cpp
  LIBS qm_sounding)

qm_add_fuzz(fuzz_windtables SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/windtables/WindTableTextFuzz.cpp LIBS qm_sounding
            CORPUS ${PROJECT_SOURCE_DIR}/tests/data/fuzz/windlayers)
