# The relaxation kernels and programs, per dimension: per build, the production kernel beside the
# reference kernel behind a test frame, which runs once on one thread and again, whole, on each team
# size of kernel_test_threads; and one program test that runs every build as a user runs it, against
# its reference program, and checks its behaviour at the command line.
set(kernel_test_threads 2 3 8)
foreach(dim 2d 3d)
  foreach(variant IN LISTS variants_${dim})
    set(test lpx${dim}_kernel_test_${variant})
    sweep_test(${test} SOURCES lpx${dim}_kernel_test.cpp
      DEFINITIONS LPX_VARIANT=${variant}
      LIBS lpx_${dim}_01_${variant} oracle_lpx_${dim}_01_${variant} usable_cpus_seam)
    foreach(threads IN LISTS kernel_test_threads)
      add_test(NAME ${test}.threads${threads} COMMAND ${test})
      set_tests_properties(${test}.threads${threads} PROPERTIES
        ENVIRONMENT SLICELAP_TEST_THREADS=${threads} TIMEOUT 600 LABELS sweeps)
    endforeach()
  endforeach()

  relaxation_builds(builds programs ${dim})
  suite_test(lpx${dim}_program_test SOURCES lpx${dim}_program_test.cpp
    DEFINITIONS LPX_ORACLE_DIR="${CMAKE_BINARY_DIR}/tests" LPX_BUILDS="${builds}")
  add_dependencies(lpx${dim}_program_test ${programs})
endforeach()
