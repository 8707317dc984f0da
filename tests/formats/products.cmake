# The level table and the text products made from it.
qm_add_test(test_formats_products
  SOURCES
    products/LevelTableTest.cpp
  LIBS qm_formats)
