# What the fluxes of each 3D build are worth on a fully conducting box: the 64-bit builds exact,
# the 32-bit builds biased by their float reciprocals, pinned bit for bit and in size.
relaxation_variants(variants x y z)
foreach(build IN LISTS variants)
  relaxation_definitions(${build} definitions)
  suite_test(lpx3d_accuracy_${build}
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/lpx3d_accuracy_test.cpp
            ${PROJECT_SOURCE_DIR}/solver/lpx_3d_01.cpp ${PROJECT_SOURCE_DIR}/solver/usable_cpus.cpp
    DEFINITIONS ${definitions} LPX3D_BUILD=${build}
    LIBS Threads::Threads)
endforeach()
