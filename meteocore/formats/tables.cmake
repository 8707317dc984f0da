# The result tables TAE-03 and TAE-16, the sample tables TXT and RAW TXT, and the options and columns
# they share.
target_sources(qm_formats PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ResultTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SampleTables.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TableText.cpp)
