# The binary upper-air messages "bufr" and "bufrhr": the bit writer, the counters file and the messages.
target_sources(qm_formats PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/BufrBits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BufrCounters.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BufrFormat.cpp)
