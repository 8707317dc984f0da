# The data collector: packet intake, flight states, launch and end detection, counters and exports.
target_sources(qm_sounding PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CollectorReplay.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CollectorSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeteoDataCollector.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeteoDataCollectorFiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeteoDataCollectorText.cpp)
# Sounds and notifications of flight events go through the process-wide services.
target_link_libraries(qm_sounding PRIVATE qm_services fmt::fmt)
