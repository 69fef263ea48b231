// Exact values of the grid preparation arithmetic: ramp samples, resampling source indices, coarse
// sizes and the coarsening rule.
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prep/grid.h"

namespace {

struct RampCase {
  int bps, n;
  std::vector<int> samples;
};

TEST(RampSample, WorkedExamples) {
  const RampCase cases[] = {
      {8, 4, {31, 95, 159, 223}}, {16, 1, {32767}}, {16, 3, {10922, 32767, 54612}}, {8, 1, {127}},
      {1, 5, {0, 0, 0, 0, 0}},
  };
  for (const RampCase &c : cases) {
    std::vector<int> got;
    for (int k = 0; k < c.n; ++k) got.push_back(RampSample(k, c.n, c.bps));
    EXPECT_EQ(got, c.samples) << "BPS " << c.bps << ", N " << c.n;
  }
}

// The integer form must agree with the extended-precision evaluation (step F / N, (k + 0.5) * step,
// truncated) up to the largest sizes, where (2k + 1) * F no longer fits in 32 bits.
TEST(RampSample, AgreesWithExtendedEvaluationAtLargeSizes) {
  const int sizes[] = {1, 2, 3, 7, 255, 65535, 65536, 1000003, INT_MAX - 1, INT_MAX};
  for (int bps : {1, 8, 12, 16}) {
    for (int n : sizes) {
      long double full = static_cast<long double>((1 << bps) - 1);
      long double step = full / static_cast<long double>(n);
      for (long long k : {0LL, 1LL, n / 3LL, n / 2LL, n - 2LL, n - 1LL}) {
        if (k < 0 || k >= n) continue;
        long double product = (static_cast<long double>(k) + 0.5L) * step;
        EXPECT_EQ(RampSample(static_cast<int>(k), n, bps), static_cast<long long>(product))
            << "BPS " << bps << ", N " << n << ", k " << k;
      }
    }
  }
}

struct MapCase {
  int oldSize, newSize;
  std::vector<int> sources;  // s(0) .. s(newSize - 1)
};

TEST(SourceIndex, WholeAxes) {
  const MapCase cases[] = {
      {8, 4, {1, 3, 5, 7}},
      {4, 8, {0, 0, 1, 1, 2, 2, 3, 3}},
      {6, 4, {0, 2, 3, 5}},
      {2, 3, {0, 0, 1}},           // double nearest 2/3 lies below it
      {4, 6, {0, 0, 1, 2, 2, 3}},  // 1.5 * r = 1 - 2^-54 only with a 64-bit product
      {2, 5, {0, 0, 1, 1, 1}},     // double nearest 2/5 lies above it
      {5, 1, {2}},
      {4, 1, {2}},
      {7, 7, {0, 1, 2, 3, 4, 5, 6}},
  };
  for (const MapCase &c : cases) {
    double ratio = AxisRatio(c.oldSize, c.newSize);
    std::vector<int> got;
    for (int k = 0; k < c.newSize; ++k) got.push_back(SourceIndex(k, ratio));
    EXPECT_EQ(got, c.sources) << "old " << c.oldSize << ", new " << c.newSize;
  }
}

TEST(SourceIndex, BoundaryCasesAbove2048) {
  struct Case {
    int oldSize, newSize, k, source;
  };
  const Case cases[] = {
      {230, 2051, 1025, 115},    // ratio rounded twice ends above 230/2051
      {3998, 2055, 1027, 1998},  // nearest double lies above, yet one less
      {4406, 2221, 1110, 2203},  // the 64-bit product rounds up to the boundary
  };
  for (const Case &c : cases)
    EXPECT_EQ(SourceIndex(c.k, AxisRatio(c.oldSize, c.newSize)), c.source)
        << "old " << c.oldSize << ", new " << c.newSize << ", k " << c.k;
}

// The table forms the ratio itself. 24 / 50 rounded to 64 bits lies 9.8e-21 below 0.48, and 12.5
// times it rounds up to 6 in 64 bits; rounded on to a double it lies 1.8e-17 below, and 12.5
// times that stays below 6: old cell 5.
TEST(SourceIndices, RatioIsRoundedToADoubleBeforeTheProducts) {
  int *table = SourceIndices(24, 50);
  EXPECT_EQ(table[12], 5);
  EXPECT_EQ(table[13], 6);
  std::free(table);
}

TEST(SourceIndices, TableMatchesSingleIndices) {
  int *table = SourceIndices(4406, 2221);
  double ratio = AxisRatio(4406, 2221);
  for (int k = 0; k < 2221; ++k) ASSERT_EQ(table[k], SourceIndex(k, ratio)) << k;
  EXPECT_EQ(table[1110], 2203);
  EXPECT_EQ(table[2220], 4405);
  std::free(table);
}

// n + b - 1 overflows 32 bits near the top of the range; the coarse size must not.
TEST(CoarseSize, CeilingOfTheQuotient) {
  const int cases[][3] = {
      {5, 2, 3},
      {4, 2, 2},
      {100, 1000, 1},
      {1, 1, 1},
      {7, 1, 7},
      {INT_MAX, 1, INT_MAX},
      {INT_MAX, 2, 1073741824},
      {INT_MAX, INT_MAX, 1},
      {2, INT_MAX, 1},
  };
  for (const auto &c : cases)
    EXPECT_EQ(CoarseSize(c[0], c[1]), c[2]) << c[0] << " cells, blocks of " << c[1];
}

struct BlockCase {
  int Bx, By;
  std::vector<std::vector<int>> coarse;  // BlockConducts for every block, row by row
};

// A 5 x 3 image with conducting cells at (1, 0), (4, 1) and (0, 2): partial edge blocks, blocks as
// large as the image and beyond it (where (I + 1) * B passes 2^31).
TEST(BlockConducts, AnyConductingCellOfTheBlock) {
  std::vector<std::vector<std::uint16_t>> samples = {
      {0, 7, 0, 0, 0}, {0, 0, 0, 0, 1}, {65535, 0, 0, 0, 0}};
  std::vector<std::uint16_t *> rows;
  for (auto &row : samples) rows.push_back(row.data());
  const BlockCase cases[] = {
      {2, 2, {{1, 0, 1}, {1, 0, 0}}},   {1, 1, {{0, 1, 0, 0, 0}, {0, 0, 0, 0, 1}, {1, 0, 0, 0, 0}}},
      {4, 1, {{1, 0}, {0, 1}, {1, 0}}}, {5, 3, {{1}}},
      {INT_MAX, INT_MAX, {{1}}},        {3, INT_MAX, {{1, 1}}},
  };
  for (const BlockCase &c : cases) {
    std::vector<std::vector<int>> got(CoarseSize(3, c.By), std::vector<int>(CoarseSize(5, c.Bx)));
    for (int J = 0; J < static_cast<int>(got.size()); ++J)
      for (int I = 0; I < static_cast<int>(got[J].size()); ++I)
        got[J][I] = BlockConducts(rows.data(), 5, 3, c.Bx, c.By, I, J);
    EXPECT_EQ(got, c.coarse) << "blocks of " << c.Bx << " x " << c.By;
  }
}

}  // namespace
