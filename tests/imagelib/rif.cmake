# The TIFF reader and its strip decoders, and the fatal error report.
suite_test(rif_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/rif_reader_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/rif_decoders_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/rif_tiffcp_test.cpp)
# Huge claims run with sanitizer options of their own (see the source), so in a binary of their own.
suite_test(rif_size_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/rif_size_test.cpp)
suite_test(error_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/error_test.cpp)
