# The format registry, the export controller with its automatic export, the file-name masks, and the
# qmeteo-export tool run as a program.
qm_add_test(test_formats_registry
  SOURCES
    registry/AutoExportTest.cpp
    registry/ExportToolTest.cpp
    registry/FilesMasksTest.cpp
    registry/FormatControllerTest.cpp
    registry/TestLogs.cpp
  LIBS qm_formats)
if(TARGET qmeteo-export)
  target_compile_definitions(test_formats_registry PRIVATE QM_EXPORT_TOOL="$<TARGET_FILE:qmeteo-export>")
  add_dependencies(test_formats_registry qmeteo-export)
else()
  target_compile_definitions(test_formats_registry PRIVATE QM_EXPORT_TOOL="")
endif()
