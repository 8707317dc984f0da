# The flight archive: folders, filing a flight, the catalogue and its thread, the selection; and a generated
# flight flown through the data collector into the archive.
if(TARGET qm_flightgen)
  qm_add_test(test_archive
    SOURCES
      archive/ArchiveFlightTest.cpp
      archive/FlyArchiveTest.cpp
    LIBS qm_archive qm_formats qm_flightgen)
endif()
