# Wind limit tables and the forecast line: lookups, the table options and the options store, the text
# files; and the fuzz target of the table file reader.
qm_add_test(test_windlayers
  SOURCES
    windlayers/WindLayerFileTest.cpp
    windlayers/WindLayerLookupTest.cpp
    windlayers/WindLayerOptionsTest.cpp
    windlayers/WindTableTextTest.cpp
  LIBS qm_sounding)

qm_add_fuzz(fuzz_windlayers SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/windlayers/WindTableTextFuzz.cpp LIBS qm_sounding
            CORPUS ${PROJECT_SOURCE_DIR}/tests/data/fuzz/windlayers)
