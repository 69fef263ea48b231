# Fast relaxation sweeps against their literal transcription.
suite_test(sweeps_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sweeps_test.cpp)
