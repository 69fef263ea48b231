# Output slice names of a stack.
suite_test(naming_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/naming_test.cpp)
