# qm_delivery_forms: printing on Qt print support (devices, the printer dialog, the telegram print
# command) over the delivery library.
find_package(Qt6 REQUIRED COMPONENTS PrintSupport)
add_library(qm_delivery_forms STATIC
  QtPrinting.cpp
  frmPrinterDialog.cpp
  TelegramPrintService.cpp)
set_target_properties(qm_delivery_forms PROPERTIES AUTOMOC ON)
target_include_directories(qm_delivery_forms PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(qm_delivery_forms PUBLIC qm_delivery qm_runtime Qt6::Widgets Qt6::PrintSupport)
