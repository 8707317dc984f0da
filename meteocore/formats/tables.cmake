# The result tables TAE-03 and TAE-16, the sample tables TXT and RAW TXT, and the text-product helpers
# they share.
target_sources(qm_formats PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ProductText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ResultTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleTables.cpp)
