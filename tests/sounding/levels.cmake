# Significant levels: the finder's common rules, thinning, tropopauses, the method passes of every list,
# and the METEO layer values.
qm_add_test(test_levels
  SOURCES
    levels/FinderCommonTest.cpp
    levels/GradientMinimalTest.cpp
    levels/LineSlopesTest.cpp
    levels/ManualPointsTest.cpp
    levels/MeteoLayersTest.cpp
    levels/TempHumiPointsTest.cpp
    levels/TropopauseTest.cpp
    levels/WindPointsTest.cpp
  LIBS qm_sounding)
