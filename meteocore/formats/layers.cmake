# The layer-wind, ground-layer and storm messages and the METEO-11 messages, with the text helpers every
# 8-bit product shares.
target_sources(qm_formats PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ProductText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LayerFormats.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Meteo11Format.cpp)
