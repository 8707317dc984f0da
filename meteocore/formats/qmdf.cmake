# The QMDF archive format: the codec, file export and import, and its registration.
target_sources(qm_formats PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/QmdfCodec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QmdfFormat.cpp)
target_link_libraries(qm_formats PRIVATE ZLIB::ZLIB)
