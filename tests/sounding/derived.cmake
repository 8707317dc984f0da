# Derived quantities of the profile: smoothing windows, navigation and winds, pressure, radiation
# correction, unwrapped directions, gradients, the height-selected profile and its step table, layer winds,
# and a generated flight fed sample by sample.
qm_add_test(test_derived
  SOURCES
    derived/NavigationTest.cpp
    derived/HeightProfileTest.cpp
    derived/FlightTest.cpp
  LIBS qm_sounding qm_flightgen)
