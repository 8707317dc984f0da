# Derived quantities of the profile: smoothing, navigation, winds, pressure, limits, height selection.
target_sources(qm_sounding PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ProfileProcessor.cpp)
