// The exact operations of the relaxation frames, called directly: the cell cursor, the scaled read
// of a sample, the encoding of a potential, and the result line with its change statistics. The
// reference programs link this same frame, so only values worked out by hand can catch a fault
// here. Each arithmetic case below is one where the extended form and the plain double form give
// different results.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "solver/lpx_frame.h"
#include "tests/support/testutil.h"

namespace {

struct VolumeSize {
  int Nx, Ny, Nz;
};

// Started where a pass leaves it, the cursor makes every pass alike: each cell once in z, y, x
// order, entering a slice exactly at its first cell and standing on its last cell at the end. A
// cursor started on the first cell would hand over every cell one place late, and in 3D find no
// slice read for its first cell.
TEST(CellCursor, EveryPassVisitsEachCellOnceAndEntersEachSliceAtItsFirstCell) {
  for (const VolumeSize s : {VolumeSize{3, 2, 2}, VolumeSize{1, 1, 1}, VolumeSize{1, 3, 2},
                             VolumeSize{4, 1, 3}, VolumeSize{2, 2, 1}}) {
    SCOPED_TRACE(std::to_string(s.Nx) + " x " + std::to_string(s.Ny) + " x " +
                 std::to_string(s.Nz));
    CellCursor cursor = LastCell(s.Nx, s.Ny, s.Nz);
    for (int pass = 0; pass < 2; ++pass)
      for (int z = 0; z < s.Nz; ++z)
        for (int y = 0; y < s.Ny; ++y)
          for (int x = 0; x < s.Nx; ++x) {
            const bool entered = StepCursor(&cursor, s.Nx, s.Ny, s.Nz);
            ASSERT_EQ(cursor.x, x);
            ASSERT_EQ(cursor.y, y);
            ASSERT_EQ(cursor.z, z);
            ASSERT_EQ(entered, x == 0 && y == 0);
            ASSERT_EQ(AtLastCellOfSlice(cursor, s.Nx, s.Ny), x == s.Nx - 1 && y == s.Ny - 1);
          }
  }
}

// The largest sizes step and wrap without overflow.
TEST(CellCursor, LargestSizesWrap) {
  CellCursor cursor{INT_MAX - 2, INT_MAX - 1, 0};
  EXPECT_FALSE(StepCursor(&cursor, INT_MAX, INT_MAX, INT_MAX));
  EXPECT_EQ(cursor.x, INT_MAX - 1);
  EXPECT_TRUE(StepCursor(&cursor, INT_MAX, INT_MAX, INT_MAX));
  EXPECT_EQ(cursor.x, 0);
  EXPECT_EQ(cursor.y, 0);
  EXPECT_EQ(cursor.z, 1);
  cursor = LastCell(INT_MAX, INT_MAX, INT_MAX);
  EXPECT_TRUE(StepCursor(&cursor, INT_MAX, INT_MAX, INT_MAX));
  EXPECT_EQ(cursor.x + cursor.y + cursor.z, 0);
}

struct ScaledCase {
  unsigned sample, C;
  double potential;
};

// 35839 / 65535 is 0x0.8bff repeating, 1.17ff17ff...p-1 normalised. A double keeps 13 hex digits,
// ...17ff1, and the rest (7ff1...) is below half, so the quotient rounded once ends in 1. A 64-bit
// significand keeps 15 hex digits and 3 bits of the next 'f'; the rest (1 0001 0111...) is above
// half, so it becomes ...17ff180, and rounding that to a double is a tie, to even: ...17ff2.
// 4031 / 4095 (0x0.fbf repeating) goes the same way: ...7ff800 in 64 bits, a tie up to an even
// ...800 where one rounding gives ...7ff.
TEST(ScaledPotential, QuotientIsRoundedToSixtyFourBitsThenToDouble) {
  const ScaledCase cases[] = {
      {35839, 65535, 0x1.17ff17ff17ff2p-1},
      {4031, 4095, 0x1.f7ff7ff7ff800p-1},
      {0, 65535, 0.0},
      {65535, 65535, 1.0},
      {1, 1, 1.0},
      {1, 3, 0x1.5555555555555p-2},  // no tie in 64 bits: the nearest double
  };
  for (const ScaledCase &c : cases)
    EXPECT_EQ(ScaledPotential(c.sample, c.C), c.potential) << c.sample << " / " << c.C;
}

struct EncodeCase {
  double potential;
  unsigned C, sample;
};

// 0.3 is stored a little below 0.3; times 15 it is 4.4999999999999998335, which a 64-bit
// significand holds, so with the 0.5 it stays below 5 and truncates to 4. Rounded to a double the
// product is 4.5 and the sample 5. In the same way the double nearest to 1.5 / 65535 lies below
// it: 1.5 - 8.1e-20 after the product, sample 1, where a double product gives 1.5 and sample 2.
TEST(EncodePotential, ProductAndHalfAreFormedInSixtyFourBits) {
  const EncodeCase cases[] = {
      {0.3, 15, 4},
      {0x1.8001800180018p-16, 65535, 1},
      {0.5, 1, 1},  // exactly halfway goes up
      {1.0, 65535, 65535},
      {0.0, 65535, 0},
      {-0x1p-1074, 65535, 0},
      {-7.5, 255, 0},
      {0x1.0000000000001p+0, 4095, 4095},
      {1e300, 255, 255},
  };
  for (const EncodeCase &c : cases)
    EXPECT_EQ(EncodePotential(c.potential, c.C), c.sample)
        << c.potential << " at full scale " << c.C;
}

struct LineCase {
  const char *what;
  double low, high;
  std::vector<std::pair<std::int32_t, int>> changes;  // change, times recorded
  const char *line;
};

// What PrintResultLine prints after recording the changes, in a fresh process each time.
std::string ResultLine(const LineCase &c) {
  return StdoutOfChild([&c] {
    for (const auto &change : c.changes)
      for (int k = 0; k < change.second; ++k) RecordChange(change.first);
    PrintResultLine(c.low, c.high);
  });
}

TEST(PrintResultLine, FormsEveryFieldAsWorkedOut) {
  const LineCase cases[] = {
      // low + high is D + 2^-52 + 2^-70 with D the even double just below 2.000005. A 64-bit
      // significand drops the 2^-70, leaving a tie halfway to the next double, which rounds to
      // the even D: the mean D / 2 prints as 1.000002. Added in double, the sum rounds up past
      // 2.000005 and the mean prints as 1.000003.
      {"mean of the fluxes",
       0x1.000029f16b11cp+1,
       0x1p-52 + 0x1p-70,
       {},
       "1.000002e+00\t2.000000e+00\t0\n"},
      // Sum and difference are exact in 64 bits. The imbalance |low - high| / mean comes out as
      // 1.23456750000000003986; with the difference rounded to a double, or divided by the mean
      // rounded to a double, it is 1.23456749999999981782 and prints as 1.234567.
      {"relative imbalance",
       0x1.68c2b6f0694aep-1,
       0x1.557bc959b19b3p-3,
       {},
       "4.356753e-01\t1.234568e+00\t0\n"},
      // Mean 196604 / 3 and variance S2 / 3 minus the square of the stored double mean, formed in
      // 64 bits: 0.2222226 (true 2/9), deviation 4.714049e-01. All in double it is 4.714051e-01;
      // with the unrounded mean, 4.714045e-01.
      {"deviation with the stored mean",
       1,
       1,
       {{65535, 2}, {65534, 1}},
       "1.000000e+00\t0.000000e+00\t3\t6.553467e+04\t4.714049e-01\n"},
      // 123060254 / 2051 rounded to 64 bits ends on a tie for a double and goes to ...eaa, one unit
      // below the quotient rounded once (...eab). Squared against S2 / N that unit moves the
      // deviation: 3.294019e-01 here, 3.294006e-01 with the quotient rounded once.
      {"mean change rounded twice",
       1,
       1,
       {{60000, 1797}, {60001, 254}},
       "1.000000e+00\t0.000000e+00\t2051\t6.000012e+04\t3.294019e-01\n"},
      {"variance exactly 0",
       0.5,
       1.5,
       {{-5, 4}},
       "1.000000e+00\t1.000000e+00\t4\t-5.000000e+00\t0.000000e+00\n"},
      // Beyond 2^53 the sum of squares loses bits: the variance comes out at -0.30, printed as 0.
      {"negative variance",
       1,
       1,
       {{65535, 2999999}, {65534, 1}},
       "1.000000e+00\t0.000000e+00\t3000000\t6.553500e+04\t0\n"},
  };
  for (const LineCase &c : cases) EXPECT_EQ(ResultLine(c), c.line) << c.what;
}

}  // namespace
