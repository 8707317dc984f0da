# Sounding records: layouts and codecs, packet operations, point lists, attributes, the sounding record,
# loading normalisation, the field catalogue; and the fuzz target of the record readers.
qm_add_test(test_records
  SOURCES
    records/AfterLoadTest.cpp
    records/AttributesTest.cpp
    records/CatalogueTest.cpp
    records/MeteoDataRecordsTest.cpp
    records/RecordLayoutTest.cpp
    records/SpecPointsTest.cpp
    records/UniPacketTest.cpp
  LIBS qm_sounding)

qm_add_fuzz(fuzz_records SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/records/RecordsFuzz.cpp LIBS qm_sounding
            CORPUS ${PROJECT_SOURCE_DIR}/tests/data/fuzz/records)
