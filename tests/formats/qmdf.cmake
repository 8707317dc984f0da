# The QMDF archive format: round trips of generated flights, files of other versions and writers, damaged
# files, the independent Python reader as an oracle; and the fuzz target of the reader with its corpus
# (tests/formats/qmdf/make_fuzz_corpus.py writes it).
if(TARGET qm_flightgen)
  qm_add_test(test_qmdf
    SOURCES
      qmdf/QmdfCorpusTest.cpp
      qmdf/QmdfHeadersTest.cpp
      qmdf/QmdfReadTest.cpp
      qmdf/QmdfReaderOracleTest.cpp
      qmdf/QmdfRoundTripTest.cpp
    LIBS qm_formats qm_flightgen ZLIB::ZLIB)
endif()

# Its own program: it counts allocations through a replaced global operator new.
qm_add_test(test_qmdf_memory SOURCES qmdf/QmdfMemoryTest.cpp LIBS qm_formats ZLIB::ZLIB)

qm_add_fuzz(fuzz_qmdf SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/qmdf/QmdfFuzz.cpp LIBS qm_formats
            CORPUS ${PROJECT_SOURCE_DIR}/tests/data/fuzz/qmdf)
