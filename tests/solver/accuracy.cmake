# What the fluxes of each 3D build are worth on a fully conducting box: the 64-bit builds exact,
# the 32-bit builds biased by their float reciprocals, pinned bit for bit and in size.
foreach(variant IN LISTS variants_3d)
  suite_test(lpx3d_accuracy_test_${variant} SOURCES lpx3d_accuracy_test.cpp
    DEFINITIONS LPX_VARIANT=${variant}
    LIBS lpx_3d_01_${variant} usable_cpus)
endforeach()
