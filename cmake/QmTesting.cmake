# Helpers for unit tests, fuzz targets with corpus replay, and benchmarks.
include(GoogleTest)

# qm_add_test(<name> SOURCES ... LIBS ...): one GoogleTest binary, each test case a ctest test.
function(qm_add_test name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE qm_options ${A_LIBS} GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE QM_TEST_DATA_DIR="${PROJECT_SOURCE_DIR}/tests/data"
                                             QM_BINARY_DIR="${PROJECT_BINARY_DIR}"
                                             QM_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# qm_add_fuzz(<name> SOURCE <file> LIBS ... CORPUS <dir>): the target defines LLVMFuzzerTestOneInput.
# A replay binary runs every file of the corpus as an ordinary test; with QM_LIBFUZZER and clang a
# real libFuzzer binary <name>_fuzzer is built too.
function(qm_add_fuzz name)
  cmake_parse_arguments(A "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  add_executable(${name}_replay ${A_SOURCE} ${PROJECT_SOURCE_DIR}/tests/fuzz/FuzzReplayMain.cpp)
  target_link_libraries(${name}_replay PRIVATE qm_options ${A_LIBS})
  add_test(NAME ${name}_corpus COMMAND ${name}_replay ${A_CORPUS})
  if(QM_LIBFUZZER AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    add_executable(${name}_fuzzer ${A_SOURCE})
    target_link_libraries(${name}_fuzzer PRIVATE qm_options ${A_LIBS})
    target_compile_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(${name}_fuzzer PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

# qm_add_bench(<module> SOURCES ... LIBS ...): the benchmark program bench_<module>.
function(qm_add_bench module)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${module} ${A_SOURCES})
  target_link_libraries(bench_${module} PRIVATE qm_options ${A_LIBS} benchmark::benchmark)
endfunction()
