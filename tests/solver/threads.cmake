# The production sweeps on teams of several threads against the literal sweeps. (The kernel tests
# run again at several team sizes too: see relaxation.cmake.)
sweep_test(sweeps_threads_test SOURCES sweeps_threads_test.cpp LIBS usable_cpus Threads::Threads)

# The built programs on fewer CPUs than the machine has.
relaxation_builds(builds programs 3d 2d)
suite_test(lpx_affinity_program_test SOURCES lpx_affinity_program_test.cpp
  DEFINITIONS LPX_ORACLE_DIR="${CMAKE_BINARY_DIR}/tests" LPX_BUILDS="${builds}")
add_dependencies(lpx_affinity_program_test ${programs})
