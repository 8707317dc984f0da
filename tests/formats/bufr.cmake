# The binary upper-air messages: the bit writer and the counters file, value ranges of the fields, and the
# messages of generated flights decoded by ecCodes (bufr_dump) and wreport (a small decoder program) through
# the checker tests/formats/bufr/bufr_check.py; the export tool's file read by bufr_ls.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(WREPORT QUIET IMPORTED_TARGET libwreport)
endif()
find_program(QM_BUFR_DUMP bufr_dump)
find_program(QM_BUFR_LS bufr_ls)

qm_add_test(test_formats_bufr
  SOURCES
    bufr/BufrMessageTest.cpp
  LIBS qm_formats)
if(TARGET qm_flightgen AND WREPORT_FOUND AND QM_BUFR_DUMP)
  add_executable(bufr_wreport_dump bufr/bufr_wreport_dump.cpp)
  target_link_libraries(bufr_wreport_dump PRIVATE PkgConfig::WREPORT)
  target_sources(test_formats_bufr PRIVATE bufr/BufrFlightsTest.cpp)
  target_link_libraries(test_formats_bufr PRIVATE qm_flightgen)
  add_dependencies(test_formats_bufr bufr_wreport_dump)
  target_compile_definitions(test_formats_bufr PRIVATE
    QM_BUFR_WREPORT_DUMP="$<TARGET_FILE:bufr_wreport_dump>")
endif()

# qmeteo-export writes the message of a generated flight to a file that bufr_ls reads.
if(TARGET qmeteo-export AND TARGET qmeteo-flightgen AND QM_BUFR_LS)
  set(bufr_flight ${CMAKE_CURRENT_BINARY_DIR}/bufr-seed7.qmdf)
  set(bufr_out ${CMAKE_CURRENT_BINARY_DIR}/bufr-seed7.bin)
  add_test(NAME bufr_flight_written COMMAND qmeteo-flightgen --seed 7 --hours 1 --out ${bufr_flight})
  set_tests_properties(bufr_flight_written PROPERTIES FIXTURES_SETUP bufr_flight
    PASS_REGULAR_EXPRESSION "sounding written to")
  # A file of an earlier run is not read: when the export fails, the fixture keeps bufr_ls from running.
  add_test(NAME bufr_export_tool_writes_file COMMAND qmeteo-export ${bufr_flight} --format bufr --out ${bufr_out})
  set_tests_properties(bufr_export_tool_writes_file PROPERTIES FIXTURES_REQUIRED bufr_flight
    FIXTURES_SETUP bufr_file ENVIRONMENT "QMETEO_ROOT=${CMAKE_CURRENT_BINARY_DIR}/bufr-export-root")
  add_test(NAME bufr_export_file_read_by_bufr_ls
    COMMAND ${QM_BUFR_LS} -p edition,dataCategory,numberOfSubsets ${bufr_out})
  set_tests_properties(bufr_export_file_read_by_bufr_ls PROPERTIES FIXTURES_REQUIRED bufr_file
    PASS_REGULAR_EXPRESSION "4 +2 +1" FAIL_REGULAR_EXPRESSION "ERROR|WARNING")
endif()
