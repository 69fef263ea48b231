// The fast relaxation sweeps against the literal transcription: every bit of the padded field,
// for both orders and precisions, every size class, porosities from none to full, 1 to 20 sweeps
// and several fusion depths.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "solver/sweep_2d.h"
#include "solver/sweep_3d.h"
#include "reference/sweeps_literal.h"
#include "tests/solver/sweep_variants.h"
#include "reference/sweeps_setup.h"

namespace {

using sweeps_setup::FirstDifference;
using sweeps_setup::MakeProblem;
using sweeps_setup::Problem;
using sweeps_setup::Variants;

template <class V>
class SweepsTest : public ::testing::Test {};

TYPED_TEST_SUITE(SweepsTest, Variants);

// Runs 1 to max_count sweeps from the same start with the oracle and the production sweeps at
// each depth (0 = the default choice) and compares every element.
template <bool RB, class Field>
void ExpectSameAsLiteral(const Problem<Field> &p, std::uint32_t max_count,
                         const std::string &what) {
  const auto &d = p.dims;
  for (std::uint32_t n = 1; n <= max_count; ++n) {
    std::vector<Field> want = p.field;
    if (d.size() == 2)
      literal::Sweeps2D<RB>(p.code.data(), want.data(), d[0], d[1], n);
    else
      literal::Sweeps3D<RB>(p.code.data(), want.data(), d[0], d[1], d[2], n);
    for (std::uint32_t depth : {0u, 1u, 3u}) {
      std::vector<Field> got = p.field;
      if (d.size() == 2) {
        if (depth == 0)
          RelaxSweeps2D<RB, Field>(p.code.data(), got.data(), d[0], d[1], n);
        else
          sweep::RelaxFusedSweeps2D<RB>(p.code.data(), got.data(), d[0], d[1], n, depth);
      } else {
        if (depth == 0)
          RelaxSweeps3D<RB, Field>(p.code.data(), got.data(), d[0], d[1], d[2], n);
        else
          sweep::RelaxFusedSweeps3D<RB>(p.code.data(), got.data(), d[0], d[1], d[2], n, depth);
      }
      const long at = FirstDifference(want, got);
      ASSERT_EQ(at, -1) << what << ", " << n << " sweeps, depth " << depth << ": element " << at
                        << " is " << got[at] << ", literal " << want[at];
    }
  }
}

struct SizeCase {
  std::vector<int> dims;
  int axis;
};

// 1 along each axis, a single layer along the electrode axis, odd and even sizes, rows longer
// than one 64-cell chunk and not a multiple of it.
const SizeCase k2DSizes[] = {
    {{1, 1}, 0},   {{1, 9}, 1},   {{9, 1}, 0},   {{9, 1}, 1},  {{1, 8}, 0},
    {{2, 2}, 1},   {{7, 6}, 0},   {{6, 7}, 1},   {{64, 5}, 0}, {{65, 6}, 1},
    {{130, 9}, 0}, {{33, 34}, 1}, {{128, 4}, 1},
};
const SizeCase k3DSizes[] = {
    {{1, 1, 1}, 2},    {{1, 5, 4}, 0},  {{7, 1, 6}, 1},   {{6, 5, 1}, 2},   {{6, 5, 1}, 0},
    {{1, 1, 9}, 2},    {{9, 1, 1}, 1},  {{2, 2, 2}, 0},   {{3, 4, 5}, 1},   {{8, 7, 6}, 2},
    {{17, 16, 15}, 0}, {{65, 3, 4}, 1}, {{130, 5, 3}, 2}, {{12, 13, 1}, 1}, {{20, 21, 22}, 2},
};
// Where lexicographic sweeps do not run as chains (below 8 slices, 20 planes), their rows run one
// by one up to porosity 0.5 and staggered from 0.9 on.
const double kPorosities[] = {0.1, 0.3, 0.5, 0.7, 0.9, 1.0};

TYPED_TEST(SweepsTest, Matches2DLiteralBitForBit) {
  using Field = typename TypeParam::Field;
  std::uint64_t seed = 1;
  for (const auto &s : k2DSizes)
    for (double porosity : kPorosities) {
      const auto p = MakeProblem<Field>(s.dims, porosity, s.axis, seed++);
      ExpectSameAsLiteral<TypeParam::kRedBlack>(p, 20,
                                                "2D " + std::to_string(s.dims[0]) + "x" +
                                                    std::to_string(s.dims[1]) + " porosity " +
                                                    std::to_string(porosity));
      if (::testing::Test::HasFatalFailure()) return;
    }
}

TYPED_TEST(SweepsTest, Matches3DLiteralBitForBit) {
  using Field = typename TypeParam::Field;
  std::uint64_t seed = 1000;
  for (const auto &s : k3DSizes)
    for (double porosity : kPorosities) {
      const auto p = MakeProblem<Field>(s.dims, porosity, s.axis, seed++);
      ExpectSameAsLiteral<TypeParam::kRedBlack>(
          p, 20,
          "3D " + std::to_string(s.dims[0]) + "x" + std::to_string(s.dims[1]) + "x" +
              std::to_string(s.dims[2]) + " porosity " + std::to_string(porosity));
      if (::testing::Test::HasFatalFailure()) return;
    }
}

// Lexicographic rows are staggered only where conducting runs are long: at a porosity of 0.9, not
// at 0.5, and not where no cell is relaxed.
TEST(SweepsRuns, StaggerOnlyWhereRunsAreLong) {
  const auto sparse = MakeProblem<double>({40, 30, 20}, 0.5, 2, 3);
  const auto dense = MakeProblem<double>({40, 30, 20}, 0.9, 2, 4);
  EXPECT_FALSE(sweep::LongRuns(sparse.code.data(), 40, 30 * 20));
  EXPECT_TRUE(sweep::LongRuns(dense.code.data(), 40, 30 * 20));
  const signed char none[3] = {0, 1, 0};
  EXPECT_FALSE(sweep::LongRuns(none, 3, 1));
}

// Problems large enough that the default fusion depth is below the sweep count, so groups and a
// remainder group run; the field is several planes of the wavefront deep.
TYPED_TEST(SweepsTest, DefaultDepthSplitsLongRunsExactly) {
  using Field = typename TypeParam::Field;
  constexpr bool kRB = TypeParam::kRedBlack;
  // Planes of about a fifth of the budget: at most three sweeps fused per pass.
  const int ny = 40, nz = 9;
  const int nx = static_cast<int>(sweep::kPlaneBudget3D / 5 / sizeof(Field) / (ny + 2));
  const std::size_t plane = static_cast<std::size_t>(nx + 2) * (ny + 2) * sizeof(Field);
  ASSERT_LT(sweep::FusionDepth(kRB ? 2 : 1, plane, sweep::kPlaneBudget3D), 7u);
  const auto p3 = MakeProblem<Field>({nx, ny, nz}, 0.5, 2, 77);
  std::vector<Field> want = p3.field, got = p3.field;
  literal::Sweeps3D<kRB>(p3.code.data(), want.data(), nx, ny, nz, 7);
  RelaxSweeps3D<kRB, Field>(p3.code.data(), got.data(), nx, ny, nz, 7);
  EXPECT_EQ(FirstDifference(want, got), -1);

  const int wide = static_cast<int>(sweep::kRowBudget2D / 20 / sizeof(Field));
  const std::size_t plane2d = sweep::kPlaneRows * (wide + 2) * sizeof(Field);
  ASSERT_LT(sweep::FusionDepth(kRB ? 2 : 1, plane2d, sweep::kRowBudget2D), 7u);
  const auto p2 = MakeProblem<Field>({wide, 13}, 0.5, 0, 78);
  want = p2.field;
  got = p2.field;
  literal::Sweeps2D<kRB>(p2.code.data(), want.data(), wide, 13, 7);
  RelaxSweeps2D<kRB, Field>(p2.code.data(), got.data(), wide, 13, 7);
  EXPECT_EQ(FirstDifference(want, got), -1);
}

// Lexicographic sweeps as interleaved chains over planes of rows: on both sides of where they take
// over, with several planes a slice and a short last plane, rows over several list segments (one of
// them without a relaxed cell), slices and images one cell wide, sweep counts below, at and past
// the default depth, and passes that do not divide them.
template <class V>
class ChainedSweepsTest : public ::testing::Test {};

TYPED_TEST_SUITE(ChainedSweepsTest, sweeps_setup::LexicographicVariants);

struct ChainCase {
  std::vector<int> dims;
  int axis;
  bool chained;
  const char *what;
};

const ChainCase kChainCases[] = {
    {{64, 40, 8}, 2, true, "fewest slices that chain; planes of 16, 16 and 8 rows"},
    {{64, 40, 7}, 2, false, "one slice fewer"},
    {{200, 20, 9}, 0, true, "four planes a slice, the last of 2 rows"},
    {{8200, 2, 8}, 1, true, "rows of 8200 cells over two list segments"},
    {{3, 3, 40}, 2, true, "slices of one plane"},
    {{1, 1, 64}, 2, true, "slices of one cell"},
    {{50, 420}, 1, true, "fewest planes that chain, 21 rows each"},
    {{50, 399}, 1, false, "one plane fewer"},
    {{20000, 21}, 0, true, "rows over three list segments, the middle one empty"},
    {{1030, 24}, 1, true, "planes of one row"},
    {{1, 25000}, 0, true, "an image one cell wide"},
};

TYPED_TEST(ChainedSweepsTest, MatchLiteralBitForBit) {
  using Field = typename TypeParam::Field;
  std::uint64_t seed = 3000;
  for (const ChainCase &c : kChainCases) {
    const auto &d = c.dims;
    ASSERT_EQ(d.size() == 2
                  ? sweep::Chained2D(false, d[0], d[1], 2, sweep::kChainedSweeps, 1)
                  : sweep::Chained3D(false, d[0], d[1], d[2], 2, sweep::kChainedSweeps, 1),
              c.chained)
        << c.what;
    for (double porosity : {0.5, 1.0}) {
      auto p = MakeProblem<Field>(d, porosity, c.axis, seed++);
      if (d[0] == 20000)  // no relaxed cell in columns 8191 to 16400 (segment 1 and its edges)
        for (int y = 0; y < d[1]; ++y)
          std::memset(&p.code[static_cast<std::size_t>(y) * d[0] + 8191], 0, 16400 - 8191);
      std::vector<Field> want = p.field;
      std::uint32_t done = 0;
      for (std::uint32_t n : {1u, 2u, 8u, 9u, 13u}) {
        if (d.size() == 2)
          literal::Sweeps2D<false>(p.code.data(), want.data(), d[0], d[1], n - done);
        else
          literal::Sweeps3D<false>(p.code.data(), want.data(), d[0], d[1], d[2], n - done);
        done = n;
        for (std::uint32_t depth : {0u, 1u, 3u, 5u}) {
          std::vector<Field> got = p.field;
          if (d.size() == 2) {
            if (depth == 0)
              RelaxSweeps2D<false, Field>(p.code.data(), got.data(), d[0], d[1], n, 1);
            else
              sweep::RelaxFusedSweeps2D<false>(p.code.data(), got.data(), d[0], d[1], n, depth);
          } else {
            if (depth == 0)
              RelaxSweeps3D<false, Field>(p.code.data(), got.data(), d[0], d[1], d[2], n, 1);
            else
              sweep::RelaxFusedSweeps3D<false>(p.code.data(), got.data(), d[0], d[1], d[2], n,
                                               depth);
          }
          const long at = FirstDifference(want, got);
          ASSERT_EQ(at, -1) << c.what << ", porosity " << porosity << ", " << n << " sweeps, depth "
                            << depth << ": element " << at << " is " << got[at] << ", literal "
                            << want[at];
        }
      }
    }
  }
}

// Nothing changes: no sweep, no conducting cell, or conducting cells without any link (code 1).
TYPED_TEST(SweepsTest, LeavesFieldAloneWhenNothingIsRelaxed) {
  using Field = typename TypeParam::Field;
  const auto busy = MakeProblem<Field>({9, 8, 7}, 0.6, 2, 5);
  std::vector<Field> f = busy.field;
  RelaxSweeps3D<TypeParam::kRedBlack, Field>(busy.code.data(), f.data(), 9, 8, 7, 0);
  EXPECT_EQ(FirstDifference(f, busy.field), -1) << "count 0";

  const auto empty = MakeProblem<Field>({9, 8, 7}, 0.0, 2, 6);
  f = empty.field;
  RelaxSweeps3D<TypeParam::kRedBlack, Field>(empty.code.data(), f.data(), 9, 8, 7, 5);
  EXPECT_EQ(FirstDifference(f, empty.field), -1) << "no conducting cell";

  // Isolated conducting cells away from the electrodes keep code 1 and their value.
  auto lone = MakeProblem<Field>({7, 7}, 0.0, 1, 7);
  for (int y = 2; y < 5; y += 2)
    for (int x = 1; x < 7; x += 2) {
      lone.code[y * 7 + x] = 1;
      lone.field[(y + 1) * 9 + (x + 1)] = Field(0.25);
    }
  f = lone.field;
  RelaxSweeps2D<TypeParam::kRedBlack, Field>(lone.code.data(), f.data(), 7, 7, 9);
  EXPECT_EQ(FirstDifference(f, lone.field), -1) << "code-1 cells";
}

// Final fields of fixed problems after 9 sweeps, hashed. Recorded from the sweeps when they
// matched the literal transcription; a change means the compiler or the flags changed the
// arithmetic (a fused multiply-add, reassociation, a narrower evaluation).
template <bool RB, class Field>
void ExpectGoldenHashes(std::uint64_t hash_2d, std::uint64_t hash_3d) {
  auto a = MakeProblem<Field>({37, 23}, 0.6, 1, 2026);
  RelaxSweeps2D<RB, Field>(a.code.data(), a.field.data(), 37, 23, 9);
  EXPECT_EQ(sweeps_setup::FieldHash(a.field), hash_2d)
      << "2D, red-black " << RB << ", " << sizeof(Field) << "-byte field";
  auto b = MakeProblem<Field>({19, 17, 13}, 0.6, 2, 2027);
  RelaxSweeps3D<RB, Field>(b.code.data(), b.field.data(), 19, 17, 13, 9);
  EXPECT_EQ(sweeps_setup::FieldHash(b.field), hash_3d)
      << "3D, red-black " << RB << ", " << sizeof(Field) << "-byte field";
}

TEST(SweepsGolden, FixedSeedsGiveRecordedFields) {
  ExpectGoldenHashes<true, double>(0x7a8c96cd7e92f5a7ull, 0xee0e102cc956eae6ull);
  ExpectGoldenHashes<true, float>(0xb0fc7a6bdfb6393aull, 0x251b96708a8df563ull);
  ExpectGoldenHashes<false, double>(0xeff1fa1c518614b5ull, 0xeac41c1790554234ull);
  ExpectGoldenHashes<false, float>(0x73f4ddce2cd496c0ull, 0xe9fdcf1ff76b10aeull);
}

// One sweep worked by hand, so that a misreading of the update shared by both implementations
// would still show: a 3x1 image between electrodes along x, codes 4, 3, 4 (R = 1/3, 1/2, 1/3),
// all cells starting at 0.
TEST(SweepsUpdate, OneSweepOnThreeCellsByHand) {
  const signed char code[3] = {4, 3, 4};
  auto run = [&](bool red_black) {
    std::vector<double> field(5 * 3, 0.0);  // rows -1, 0, 1 of width 5; pads of row 0 set
    field[5 + 0] = -1;
    field[5 + 4] = 1;
    if (red_black)
      RelaxSweeps2D<true, double>(code, field.data(), 3, 1, 1);
    else
      RelaxSweeps2D<false, double>(code, field.data(), 3, 1, 1);
    return std::vector<double>(field.begin() + 6, field.begin() + 9);
  };
  // x0: (-1 * 1.5) * (1/3) = -(0.5 - 2^-55), which rounds (tie to even) to -0.5.
  // Lexicographic: x1: (-0.5 * 1.5) * 0.5 = -0.375; x2: ((-0.375 + 1) * 1.5) * (1/3) = 0.3125.
  EXPECT_EQ(run(false), (std::vector<double>{-0.5, -0.375, 0.3125}));
  // Red-black: x0 and x2 first (x2: (1 * 1.5) * (1/3) -> 0.5), then x1 from -0.5 and 0.5.
  EXPECT_EQ(run(true), (std::vector<double>{-0.5, 0.0, 0.5}));
}

}  // namespace
