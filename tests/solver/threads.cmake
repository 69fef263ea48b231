# The production sweeps on several threads. The kernel tests take their thread count from a
# stand-in for the CPU count and run again, whole, at 2, 3 and 8 threads against the reference
# kernel; the sweep tests compare every team size with the literal sweeps directly.
set(sweep_test_threads 2 3 8)
set(sweep_kernel_tests "")
foreach(kernel_test IN ITEMS lpx3d_kernel lpx2d_kernel_test)
  if(kernel_test STREQUAL "lpx3d_kernel")
    relaxation_variants(builds x y z)
  else()
    relaxation_variants(builds x y)
  endif()
  foreach(build IN LISTS builds)
    set(target ${kernel_test}_${build})
    if(NOT TARGET ${target})
      continue()
    endif()
    list(APPEND sweep_kernel_tests ${target})
    target_sources(${target} PRIVATE ${CMAKE_CURRENT_LIST_DIR}/usable_cpus_seam.cpp)
    target_link_libraries(${target} PRIVATE Threads::Threads)
    foreach(threads IN LISTS sweep_test_threads)
      add_test(NAME ${target}.threads${threads} COMMAND ${target})
      set_tests_properties(${target}.threads${threads} PROPERTIES
        ENVIRONMENT SLICELAP_TEST_THREADS=${threads} TIMEOUT 600)
    endforeach()
  endforeach()
endforeach()

suite_test(sweeps_threads_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sweeps_threads_test.cpp ${PROJECT_SOURCE_DIR}/solver/usable_cpus.cpp
  LIBS Threads::Threads)

# What the thread-sanitizer configuration builds and runs (`make test-sanitize`).
add_custom_target(sweep_tests DEPENDS sweeps_test sweeps_threads_test ${sweep_kernel_tests})

# The built programs on fewer CPUs than the machine has.
suite_test(lpx_affinity_program_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/lpx_affinity_program_test.cpp
  DEFINITIONS LPX_ORACLE_DIR="${CMAKE_BINARY_DIR}/tests")
add_dependencies(lpx_affinity_program_test ${lpx2d_programs} ${lpx3d_programs})
