# The layer-wind, ground-layer, storm and METEO-11 messages: coders, hand-built soundings, the registry's
# procedures, and golden files of the generated flights.
if(TARGET qm_flightgen)
  qm_add_test(test_formats_layers
    SOURCES
      layers/LayerCodersTest.cpp
      layers/LayerFlightsTest.cpp
      layers/LayerMessagesTest.cpp
    LIBS qm_formats qm_flightgen)
endif()

# qmeteo-export prints the averaged METEO message of a generated flight with the station's settings (the
# header's word and dashes are CP1251 bytes, matched as any non-blank).
if(TARGET qmeteo-export AND TARGET qmeteo-flightgen)
  add_executable(layers_options_writer layers/LayersOptionsWriter.cpp)
  target_link_libraries(layers_options_writer PRIVATE qm_options qm_config)
  set(m11_root ${CMAKE_CURRENT_BINARY_DIR}/m11-export-root)
  set(m11_flight ${CMAKE_CURRENT_BINARY_DIR}/m11-seed7.qmdf)
  add_test(NAME m11_flight_written COMMAND qmeteo-flightgen --seed 7 --hours 1 --out ${m11_flight})
  set_tests_properties(m11_flight_written PROPERTIES FIXTURES_SETUP m11_flight
    PASS_REGULAR_EXPRESSION "sounding written to")
  add_test(NAME m11_options_written COMMAND layers_options_writer ${m11_root})
  set_tests_properties(m11_options_written PROPERTIES FIXTURES_SETUP m11_flight)
  add_test(NAME m11_export_tool_prints_the_message COMMAND qmeteo-export ${m11_flight} --format m11)
  set_tests_properties(m11_export_tool_prints_the_message PROPERTIES FIXTURES_REQUIRED m11_flight
    ENVIRONMENT "QMETEO_ROOT=${m11_root}"
    PASS_REGULAR_EXPRESSION "^[^ ]+ 1155 [^ ]+ [0-9]+ [^ ]+ 0180 [^ ]+ [0-9]+ - [0-9]+ - [0-9]+")
  # Without the station's consent the message is not offered.
  add_test(NAME m11_export_tool_refuses_when_off COMMAND qmeteo-export ${m11_flight} --format m11)
  set_tests_properties(m11_export_tool_refuses_when_off PROPERTIES FIXTURES_REQUIRED m11_flight
    ENVIRONMENT "QMETEO_ROOT=${CMAKE_CURRENT_BINARY_DIR}/m11-export-empty-root"
    PASS_REGULAR_EXPRESSION "format \"m11\" cannot be made from this sounding")
endif()
