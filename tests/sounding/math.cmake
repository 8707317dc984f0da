# Mathematics: coordinate conversions against GeographicLib, humidity, heights, sun, rounding, smoother.
qm_add_test(test_math
  SOURCES math/GeographicLibTest.cpp math/MathematicsTest.cpp math/SmootherTest.cpp
  LIBS qm_sounding)
