# 3D relaxation: per build, the shipped kernel against the reference kernel behind a fake frame,
# plus physics checks; the reference kernel linked with the real frame as a program of its own;
# and the programs run as a user runs them.
set(lpx3d_programs "")
foreach(axis x y z)
  foreach(order rb lex)
    if(order STREQUAL "rb")
      set(red_black 1)
    else()
      set(red_black 0)
    endif()
    foreach(bits 32 64)
      set(build ${axis}_${order}${bits})
      set(variant ELECTRODE_AXIS=${axis_index_${axis}} SWEEP_RED_BLACK=${red_black} FIELD_BITS=${bits})

      suite_test(lpx3d_kernel_${build}
        SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lpx3d_kernel_test.cpp
                ${PROJECT_SOURCE_DIR}/solver/lpx_3d_01.cpp
                ${CMAKE_CURRENT_SOURCE_DIR}/oracle_lpx_3d_01.cpp
        DEFINITIONS ${variant} ORACLE_ENTRY=OracleLPX_3D LPX3D_BUILD=${build})

      # The reference kernel in the real frame: same command line, same files, same result line.
      add_executable(oracle_lpx_3d_${build}
        ${PROJECT_SOURCE_DIR}/solver/lpx_3d.cpp
        ${PROJECT_SOURCE_DIR}/solver/lpx_frame.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/oracle_lpx_3d_01.cpp)
      target_compile_definitions(oracle_lpx_3d_${build} PRIVATE ${variant})
      target_include_directories(oracle_lpx_3d_${build} PRIVATE ${PROJECT_SOURCE_DIR})
      target_link_libraries(oracle_lpx_3d_${build} PRIVATE imagelib)
      set_target_properties(oracle_lpx_3d_${build} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
      list(APPEND lpx3d_programs oracle_lpx_3d_${build} lpx_3d_${build})
    endforeach()
  endforeach()
endforeach()

suite_test(lpx3d_program
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lpx3d_program_test.cpp
  DEFINITIONS LPX3D_ORACLE_DIR="${CMAKE_BINARY_DIR}/tests")
add_dependencies(lpx3d_program ${lpx3d_programs})
