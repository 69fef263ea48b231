suite_test(sif_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sif_bytes_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sif_file_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/sif_tiff.cpp)
