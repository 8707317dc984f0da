# qm_archive: the flight archive. It files products through the format registry, which sits above the
# sounding library, so it is a library of its own on top of both.
add_library(qm_archive STATIC ${CMAKE_CURRENT_LIST_DIR}/FlyArchive.cpp)
target_include_directories(qm_archive PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qm_archive PUBLIC qm_formats qm_sounding qm_config qm_runtime qm_base qm_options
                      PRIVATE qm_services fmt::fmt)
