# The level table and the text products made from it, on hand-made soundings and on generated flights
# flown through the collector.
if(TARGET qm_flightgen)
  qm_add_test(test_formats_products
    SOURCES
      products/LevelTableFlightTest.cpp
      products/LevelTableTest.cpp
    LIBS qm_formats qm_flightgen)
endif()
