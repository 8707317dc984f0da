# The upper-air message: group coders, the structured view, messages of hand-built and generated flights,
# the structural checker in Python (tests/formats/kn04/temp_check.py) and the export tool.
qm_add_test(test_kn04
  SOURCES
    kn04/GuiTextTelegrammTest.cpp
    kn04/Kn04CodersTest.cpp
    kn04/Kn04MessageTest.cpp
  LIBS qm_formats)
# Golden messages of the generated flights the other products are checked on too.
if(TARGET qm_flightgen)
  target_sources(test_kn04 PRIVATE kn04/Kn04FlightsTest.cpp)
  target_link_libraries(test_kn04 PRIVATE qm_flightgen)
endif()

# qmeteo-export prints the message of a generated flight (an hour of the ascent, above 100 hPa): all four
# parts, and with --partial parts A and B only.
if(TARGET qmeteo-export AND TARGET qmeteo-flightgen)
  set(kn04_flight ${CMAKE_CURRENT_BINARY_DIR}/kn04-seed5.qmdf)
  add_test(NAME kn04_flight_written COMMAND qmeteo-flightgen --seed 5 --hours 1 --out ${kn04_flight})
  set_tests_properties(kn04_flight_written PROPERTIES FIXTURES_SETUP kn04_flight
    PASS_REGULAR_EXPRESSION "sounding written to")
  add_test(NAME kn04_export_tool_prints_all_parts COMMAND qmeteo-export ${kn04_flight} --format kn04)
  set_tests_properties(kn04_export_tool_prints_all_parts PROPERTIES FIXTURES_REQUIRED kn04_flight
    ENVIRONMENT "QMETEO_ROOT=${CMAKE_CURRENT_BINARY_DIR}/kn04-export-root"
    PASS_REGULAR_EXPRESSION "^TTAA  [0-9]+.*\r\nTTBB  .*=\r\nTTCC  .*=\r\nTTDD  .*=\r\n$")
  add_test(NAME kn04_export_tool_partial COMMAND qmeteo-export ${kn04_flight} --format kn04 --partial)
  set_tests_properties(kn04_export_tool_partial PROPERTIES FIXTURES_REQUIRED kn04_flight
    ENVIRONMENT "QMETEO_ROOT=${CMAKE_CURRENT_BINARY_DIR}/kn04-export-root"
    PASS_REGULAR_EXPRESSION "^TTAA  [0-9]+.*\r\nTTBB  .*=\r\n$" FAIL_REGULAR_EXPRESSION "TTCC|TTDD")
endif()
