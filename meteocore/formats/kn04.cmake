# The upper-air message "kn04": group coders, the structured view of a message, and the message itself.
target_sources(qm_formats PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GuiTextTelegramm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kn04Coders.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Kn04Format.cpp)
target_link_libraries(qm_formats PRIVATE fmt::fmt)
