# The numeric operands of the image programs and the grid a mask gives them.
suite_test(operands_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/operands_test.cpp)
