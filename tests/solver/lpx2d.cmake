# 2D relaxation: per build, a kernel test (production kernel beside the reference kernel, driven by
# a test frame) and a reference program (the real frame with the reference kernel); one program test
# runs the eight built programs against their reference programs and checks their behaviour.
set(lpx2d_programs)
relaxation_variants(variants x y)
foreach(variant IN LISTS variants)
  relaxation_definitions(${variant} definitions)
  relaxation_oracle_program(2d ${variant})
  suite_test(lpx2d_kernel_test_${variant}
    SOURCES lpx2d_kernel_test.cpp lpx2d_oracle_kernel.cpp ${PROJECT_SOURCE_DIR}/solver/lpx_2d_01.cpp
    DEFINITIONS ${definitions} LPX2D_VARIANT=${variant})
  list(APPEND lpx2d_programs lpx_2d_${variant} oracle_lpx_2d_${variant})
endforeach()

string(REPLACE ";" "," builds "${variants}")
suite_test(lpx2d_program_test
  SOURCES lpx2d_program_test.cpp
  DEFINITIONS LPX2D_ORACLE_DIR="${CMAKE_BINARY_DIR}/tests" LPX2D_BUILDS="${builds}")
add_dependencies(lpx2d_program_test ${lpx2d_programs})
