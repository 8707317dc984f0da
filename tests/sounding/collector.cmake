# The data collector: state machine, plausibility filter, detection rules, counters and exports, text forms,
# and generated flights end to end.
qm_add_test(test_collector
  SOURCES
    collector/DetectionTest.cpp
    collector/EndToEndTest.cpp
    collector/RecoveryRecordsTest.cpp
    collector/FilesTest.cpp
    collector/FilterTest.cpp
    collector/StateMachineTest.cpp
    collector/TextTest.cpp
  LIBS qm_sounding qm_flightgen qm_services)
