suite_test(csi_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/csi_list_test.cpp)
