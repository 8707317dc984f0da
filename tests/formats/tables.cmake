# The result tables TAE-03 and TAE-16 and the sample tables TXT and RAW TXT: layouts on hand-made
# soundings, golden files of generated flights flown through the collector, the registry's forms and the
# export tool.
if(TARGET qm_flightgen)
  qm_add_test(test_formats_tables
    SOURCES
      tables/ResultTablesTest.cpp
      tables/SampleTablesTest.cpp
      tables/TablesExportTest.cpp
      tables/TablesFlightTest.cpp
    LIBS qm_formats qm_flightgen)
  if(TARGET qmeteo-export)
    target_compile_definitions(test_formats_tables PRIVATE QM_EXPORT_TOOL="$<TARGET_FILE:qmeteo-export>")
    add_dependencies(test_formats_tables qmeteo-export)
  else()
    target_compile_definitions(test_formats_tables PRIVATE QM_EXPORT_TOOL="")
  endif()
endif()
