# 2D relaxation: per build, a kernel test (production kernel beside the reference kernel, driven by
# a test frame) and a reference program (the real frame with the reference kernel); one program test
# runs the eight built programs against their reference programs and checks their behaviour.
set(lpx2d_programs)
foreach(axis x y)
  foreach(order rb lex)
    if(order STREQUAL "rb")
      set(red_black 1)
    else()
      set(red_black 0)
    endif()
    foreach(bits 32 64)
      set(variant ${axis}_${order}${bits})
      set(definitions ELECTRODE_AXIS=${axis_index_${axis}} SWEEP_RED_BLACK=${red_black} FIELD_BITS=${bits})

      add_executable(oracle_lpx_2d_${variant}
        ${PROJECT_SOURCE_DIR}/solver/lpx_2d.cpp ${PROJECT_SOURCE_DIR}/solver/lpx_frame.cpp
        ${CMAKE_CURRENT_SOURCE_DIR}/oracle_lpx_2d_01.cpp)
      target_compile_definitions(oracle_lpx_2d_${variant} PRIVATE ${definitions})
      target_include_directories(oracle_lpx_2d_${variant} PRIVATE ${PROJECT_SOURCE_DIR})
      target_link_libraries(oracle_lpx_2d_${variant} PRIVATE imagelib)
      set_target_properties(oracle_lpx_2d_${variant} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

      suite_test(lpx2d_kernel_test_${variant}
        SOURCES lpx2d_kernel_test.cpp lpx2d_oracle_kernel.cpp ${PROJECT_SOURCE_DIR}/solver/lpx_2d_01.cpp
        DEFINITIONS ${definitions} LPX2D_VARIANT=${variant})

      list(APPEND lpx2d_programs lpx_2d_${variant} oracle_lpx_2d_${variant})
    endforeach()
  endforeach()
endforeach()

suite_test(lpx2d_program_test
  SOURCES lpx2d_program_test.cpp
  DEFINITIONS LPX2D_ORACLE_DIR="${CMAKE_BINARY_DIR}/tests")
add_dependencies(lpx2d_program_test ${lpx2d_programs})
