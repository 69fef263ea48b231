// Floating-point ground rules shared by every module that computes potentials.
#pragma once

#include <limits>

// Several stored and printed values are formed in the 80-bit extended format and rounded once;
// a different long double would change them.
static_assert(std::numeric_limits<long double>::digits == 64,
              "long double must be the extended format with a 64-bit significand");

// Fast-math reassociates and contracts, which changes results bit for bit.
#if defined(__FAST_MATH__)
#error "this suite must not be compiled with -ffast-math"
#endif
