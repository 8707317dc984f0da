# Significant levels: the finder's common rules, thinning, tropopauses, the method passes of every list,
# and the METEO layer values.
qm_add_test(test_levels
  SOURCES
    levels/FinderCommonTest.cpp
    levels/GradientMinimalTest.cpp
    levels/MeteoLayersTest.cpp
  LIBS qm_sounding)
