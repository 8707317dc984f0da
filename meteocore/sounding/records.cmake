# The sounding records: packets, significant points, attributes, the sounding record, field catalogue.
target_sources(qm_sounding PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HdataParamsRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeteoDataRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeteoDataRecordsAttributes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MeteoParamsAttr.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MidWindCalculator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MultiMeteoData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OperatorPreflyLimits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RecordsLockOrder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SoundingEnums.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SpecPoints.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UniFieldRecords.cpp
  ${CMAKE_CURRENT_LIST_DIR}/UniPacket.cpp)
