# The level table and the text products made from it.
target_sources(qm_formats PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LevelTable.cpp)
