# Mathematics: coordinate frames, humidity, heights, the sun, rounding, and the smoothing spline.
target_sources(qm_sounding PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/Mathematics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Smoother.cpp)
