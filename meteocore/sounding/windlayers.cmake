# Wind limit tables and the forecast line: the performer and its table text files.
target_sources(qm_sounding PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WindLayerPerformer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindTableText.cpp)
