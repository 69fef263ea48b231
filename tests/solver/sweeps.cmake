# Fast relaxation sweeps against their literal transcription.
suite_test(sweeps_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sweeps_test.cpp
  ${PROJECT_SOURCE_DIR}/solver/usable_cpus.cpp LIBS Threads::Threads)
