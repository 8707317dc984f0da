# The format registry with its table, the export controller and automatic export, and file-name masks.
target_sources(qm_formats PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FilesMasksController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormatController.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FormatRegistryTable.cpp)
target_link_libraries(qm_formats PRIVATE fmt::fmt)
