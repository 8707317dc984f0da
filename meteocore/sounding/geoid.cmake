# Geoid height correction: the grid layout with its model tag, and the corrector.
target_sources(qm_sounding PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GeoidGridLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WGS84EGMCorrector.cpp)
