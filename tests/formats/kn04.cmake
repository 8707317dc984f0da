# The upper-air message: group coders, the structured view, messages of hand-built and generated flights,
# the structural checker in Python (tests/formats/kn04/temp_check.py) and the export tool.
qm_add_test(test_kn04
  SOURCES
    kn04/GuiTextTelegrammTest.cpp
    kn04/Kn04CodersTest.cpp
    kn04/Kn04MessageTest.cpp
  LIBS qm_formats)
