# The production sweeps on teams of several threads against the literal sweeps, a team some of whose
# threads cannot be started among them. (The kernel tests run again at several team sizes too: see
# relaxation.cmake.)
sweep_test(sweeps_threads_test SOURCES sweeps_threads_test.cpp thread_start_seam.cpp
  LIBS usable_cpus Threads::Threads ${CMAKE_DL_LIBS})

# The built programs on fewer CPUs than the machine has.
relaxation_builds(builds programs 3d 2d)
suite_test(lpx_affinity_program_test SOURCES lpx_affinity_program_test.cpp
  DEFINITIONS LPX_ORACLE_DIR="${CMAKE_BINARY_DIR}/tests" LPX_BUILDS="${builds}")
add_dependencies(lpx_affinity_program_test ${programs})
