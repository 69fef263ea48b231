// A test compiled once per relaxation build names its suite after the build, so that ctest lists
// each build's cases apart: BUILD_SUITE(Lpx3dKernel_) is Lpx3dKernel_z_rb64 in the z_rb64 test.
// CMake defines LPX_VARIANT.
#pragma once

#define BUILD_SUITE_CAT_(prefix, variant) prefix##variant
#define BUILD_SUITE_CAT(prefix, variant) BUILD_SUITE_CAT_(prefix, variant)
#define BUILD_SUITE(prefix) BUILD_SUITE_CAT(prefix, LPX_VARIANT)
