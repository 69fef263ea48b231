# 3D relaxation: per build, the shipped kernel against the reference kernel behind a fake frame,
# plus physics checks; the reference kernel linked with the real frame as a program of its own;
# and the programs run as a user runs them.
set(lpx3d_programs "")
relaxation_variants(variants x y z)
foreach(build IN LISTS variants)
  relaxation_definitions(${build} definitions)
  suite_test(lpx3d_kernel_${build}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lpx3d_kernel_test.cpp
            ${PROJECT_SOURCE_DIR}/solver/lpx_3d_01.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/oracle_lpx_3d_01.cpp
    DEFINITIONS ${definitions} ORACLE_ENTRY=OracleLPX_3D LPX3D_BUILD=${build})
  relaxation_oracle_program(3d ${build})
  list(APPEND lpx3d_programs oracle_lpx_3d_${build} lpx_3d_${build})
endforeach()

string(REPLACE ";" "," builds "${variants}")
suite_test(lpx3d_program
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lpx3d_program_test.cpp
  DEFINITIONS LPX3D_ORACLE_DIR="${CMAKE_BINARY_DIR}/tests" LPX3D_BUILDS="${builds}")
add_dependencies(lpx3d_program ${lpx3d_programs})
