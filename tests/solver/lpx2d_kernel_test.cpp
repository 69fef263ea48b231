// The 2D relaxation kernel of one build, driven through a test frame that serves cells from memory
// and records what comes back: bit-for-bit agreement with the reference kernel, the call contract,
// and physics that holds whatever the code looks like.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "imagelib/variant.h"
#include "solver/lpx_2d.h"
#include "tests/solver/build_suite.h"
#include "tests/solver/oracle_kernels.h"
#include "tests/support/testutil.h"

#define KERNEL_SUITE BUILD_SUITE(Lpx2dKernel_)

namespace {

using Kernel = void (*)(int, int, std::uint32_t, double *, double *);

struct Cell {
  int mask;
  double potential;
};

// Test frame state: the cells served by Get_2D and the (flag, value) pairs taken by Put_2D.
std::vector<Cell> served;
std::vector<int> flags;
std::vector<double> values;
std::size_t gets = 0;
bool contractBroken = false;

}  // namespace

void Get_2D(int *mask, double *potential) {
  if (!flags.empty() || gets >= served.size()) {
    contractBroken = true;
    *mask = 0;
    *potential = 0;
    return;
  }
  *mask = served[gets].mask;
  *potential = served[gets].mask != 0 ? served[gets].potential : 0.0;
  ++gets;
}

void Put_2D(int flag, double potential) {
  if (gets != served.size() || flags.size() >= served.size()) contractBroken = true;
  flags.push_back(flag);
  values.push_back(potential);
}

namespace {

struct Outcome {
  std::vector<int> flags;
  std::vector<double> values;
  double low = 0, high = 0;
};

Outcome RunKernel(Kernel kernel, int Nx, int Ny, std::uint32_t count,
                  const std::vector<Cell> &cells) {
  served = cells;
  flags.clear();
  values.clear();
  gets = 0;
  contractBroken = false;
  Outcome out;
  kernel(Nx, Ny, count, &out.low, &out.high);
  EXPECT_FALSE(contractBroken) << "a get after a put, or more calls than cells";
  EXPECT_EQ(gets, cells.size());
  EXPECT_EQ(flags.size(), cells.size());
  out.flags = flags;
  out.values = values;
  return out;
}

// First difference between two outcomes, or "" when they agree bit for bit.
std::string Difference(const Outcome &a, const Outcome &b) {
  std::ostringstream why;
  why.precision(17);
  if (a.flags.size() != b.flags.size()) return "different cell counts";
  for (std::size_t i = 0; i < a.flags.size(); ++i) {
    if ((a.flags[i] != 0) != (b.flags[i] != 0)) {
      why << "flag of cell " << i << ": " << a.flags[i] << " vs " << b.flags[i];
      return why.str();
    }
    if (!SameBits(a.values[i], b.values[i])) {
      why << "value of cell " << i << ": " << a.values[i] << " vs " << b.values[i];
      return why.str();
    }
  }
  if (!SameBits(a.low, b.low) || !SameBits(a.high, b.high)) {
    why << "fluxes " << a.low << ", " << a.high << " vs " << b.low << ", " << b.high;
    return why.str();
  }
  return "";
}

// A random mask of the given porosity holding random potentials: mostly as the frame reads them
// from a 16-bit image (sample / 65535, formed in extended precision), some exactly 0, 0.5 or 1,
// some just off a tie between two floats once shifted, and some far outside [0, 1]: powers of two
// of either sign from a few exponents, so that neighbours cancel after their sum has spanned more
// bits than the extended format holds. Only such sums show the order of the terms and the precision
// they are formed in.
std::vector<Cell> RandomCells(int Nx, int Ny, double porosity, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::vector<Cell> cells(static_cast<std::size_t>(Nx) * Ny);
  for (Cell &c : cells) {
    c.mask = (rng() % 1000000) < porosity * 1000000 ? 1 + static_cast<int>(rng() % 65535) : 0;
    const unsigned kind = rng() % 8;
    if (kind < 3) {
      c.potential = static_cast<double>(static_cast<long double>(rng() % 65536) / 65535.0L);
    } else if (kind < 4) {
      c.potential = (rng() % 3) * 0.5;
    } else if (kind < 5 && rng() % 2) {
      // Shifted, 0.5 - 2^-26 - 2^-60 lies just below a tie between two floats: formed in 64 bits
      // it rounds down to a float, formed in double it lands on the tie and rounds to even, up.
      c.potential = 0x1p-26 + 0x1p-60;
    } else {
      const double magnitude = std::ldexp(1.0, 20 + 20 * static_cast<int>(rng() % 3));
      c.potential = rng() % 2 ? magnitude : -magnitude;
    }
  }
  return cells;
}

// A fully conducting image holding random potentials in [0, 1].
std::vector<Cell> UnitCells(int Nx, int Ny, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Cell> cells(static_cast<std::size_t>(Nx) * Ny);
  for (Cell &c : cells) c = Cell{1, (rng() % 65536) / 65535.0};
  return cells;
}

// Number of layers along the electrode axis and cells per layer.
int Layers(int Nx, int Ny) { return kAxis == AxisX ? Nx : Ny; }
// Layer index along the electrode axis of cell (x, y).
int LayerOf(int x, int y) { return kAxis == AxisX ? x : y; }

TEST(KERNEL_SUITE, MatchesReferenceOnRandomMasks) {
  // Odd and even sizes, 1 along each axis, a single layer along the electrode axis (covered by the
  // sizes with a 1), porosities from no conducting cell to fully conducting, 0 to many sweeps.
  const int sizes[][2] = {{1, 1}, {1, 9}, {9, 1},   {2, 2},   {2, 7},  {6, 3},
                          {5, 8}, {8, 5}, {13, 11}, {16, 16}, {33, 18}};
  const double porosities[] = {0.0, 0.3, 0.6, 0.85, 1.0};
  const std::uint32_t counts[] = {0, 1, 2, 7, 60};
  unsigned seed = 1;
  for (const auto &size : sizes)
    for (double porosity : porosities)
      for (std::uint32_t count : counts)
        for (int draw = 0; draw < 3; ++draw) {
          const int Nx = size[0], Ny = size[1];
          SCOPED_TRACE(testing::Message() << Nx << " x " << Ny << ", porosity " << porosity << ", "
                                          << count << " sweeps, seed " << seed);
          const std::vector<Cell> cells = RandomCells(Nx, Ny, porosity, seed++);
          const Outcome expected = RunKernel(OracleLPX_2D, Nx, Ny, count, cells);
          const Outcome actual = RunKernel(LPX_2D, Nx, Ny, count, cells);
          EXPECT_EQ(Difference(actual, expected), "");
        }
}

TEST(KERNEL_SUITE, NoSweepHandsBackTheLoadedPotential) {
  const int Nx = 7, Ny = 6;
  const std::vector<Cell> cells = RandomCells(Nx, Ny, 0.7, 99);
  const Outcome out = RunKernel(LPX_2D, Nx, Ny, 0, cells);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (out.flags[i] == 0) continue;
    const Field shifted = static_cast<Field>(static_cast<long double>(cells[i].potential) - 0.5L);
    EXPECT_TRUE(
        SameBits(out.values[i], static_cast<double>(static_cast<long double>(shifted) + 0.5L)))
        << i;
  }
}

// Cells without any link (code 1) are never relaxed; a cell next to an electrode always has a link.
TEST(KERNEL_SUITE, OnlyCellsWithALinkAreRelaxed) {
  // Conducting: an isolated cell in the middle, a pair in the middle, and one cell on each
  // electrode layer away from everything else.
  const int Nx = 7, Ny = 7;
  std::vector<Cell> cells(Nx * Ny, Cell{0, 0.0});
  auto at = [&](int x, int y) -> Cell & { return cells[y * Nx + x]; };
  at(3, 3) = Cell{5, 0.25};
  at(1, 5) = Cell{1, 0.5};
  at(2, 5) = Cell{1, 0.5};
  const int lowX = kAxis == AxisX ? 0 : 5, lowY = kAxis == AxisX ? 1 : 0;
  const int highX = kAxis == AxisX ? Nx - 1 : 5, highY = kAxis == AxisX ? 1 : Ny - 1;
  at(lowX, lowY) = Cell{1, 0.5};
  at(highX, highY) = Cell{1, 0.5};
  const Outcome out = RunKernel(LPX_2D, Nx, Ny, 3, cells);
  for (int y = 0; y < Ny; ++y)
    for (int x = 0; x < Nx; ++x) {
      const bool linked = (x == 1 && y == 5) || (x == 2 && y == 5) || (x == lowX && y == lowY) ||
                          (x == highX && y == highY);
      EXPECT_EQ(out.flags[y * Nx + x] != 0, linked) << "cell " << x << ", " << y;
    }
  // A cell joined to one electrode alone is pulled towards that electrode.
  EXPECT_LT(out.values[lowY * Nx + lowX], 0.5);
  EXPECT_GT(out.values[highY * Nx + highX], 0.5);
}

// Potential (k + 0.5) / L of layer k of L, cell by cell, fully conducting.
std::vector<Cell> Ramp(int Nx, int Ny) {
  std::vector<Cell> cells;
  for (int y = 0; y < Ny; ++y)
    for (int x = 0; x < Nx; ++x) cells.push_back(Cell{1, (LayerOf(x, y) + 0.5) / Layers(Nx, Ny)});
  return cells;
}

// Rounding of the field precision, with room for a few sweeps' worth of it.
double Tolerance() { return 64 * std::numeric_limits<Field>::epsilon(); }

TEST(KERNEL_SUITE, LinearRampIsAFixedPointWithUnitFluxes) {
  const int sizes[][2] = {{1, 1}, {1, 6}, {6, 1}, {5, 4}, {9, 12}};
  for (const auto &size : sizes)
    for (std::uint32_t count : {1u, 25u}) {
      const int Nx = size[0], Ny = size[1];
      SCOPED_TRACE(testing::Message() << Nx << " x " << Ny << ", " << count << " sweeps");
      const std::vector<Cell> cells = Ramp(Nx, Ny);
      const Outcome out = RunKernel(LPX_2D, Nx, Ny, count, cells);
      for (std::size_t i = 0; i < cells.size(); ++i) {
        EXPECT_NE(out.flags[i], 0) << i;
        EXPECT_NEAR(out.values[i], cells[i].potential, Tolerance()) << i;
      }
      EXPECT_NEAR(out.low, 1.0, Tolerance());
      EXPECT_NEAR(out.high, 1.0, Tolerance());
    }
}

// Conducting lines along the electrode axis: each carries the same current as a fully conducting
// line, so both fluxes converge to the fraction of conducting lines, whatever the start.
TEST(KERNEL_SUITE, StripesAlongTheElectrodeAxisCarryTheirShare) {
  const int lines = 10, layers = 12;
  const bool conducting[lines] = {true, false, false, true, true, false, false, false, false, true};
  const int Nx = kAxis == AxisX ? layers : lines, Ny = kAxis == AxisX ? lines : layers;
  std::vector<Cell> cells = UnitCells(Nx, Ny, 7);
  for (int y = 0; y < Ny; ++y)
    for (int x = 0; x < Nx; ++x)
      if (!conducting[kAxis == AxisX ? y : x]) cells[y * Nx + x].mask = 0;
  const Outcome out = RunKernel(LPX_2D, Nx, Ny, 400, cells);
  EXPECT_NEAR(out.low, 0.4, 1e-5);
  EXPECT_NEAR(out.high, 0.4, 1e-5);
  for (int y = 0; y < Ny; ++y)
    for (int x = 0; x < Nx; ++x) {
      const int i = y * Nx + x;
      if (cells[i].mask == 0) {
        EXPECT_EQ(out.flags[i], 0);
      } else {
        EXPECT_NEAR(out.values[i], (LayerOf(x, y) + 0.5) / layers, 1e-5) << x << ", " << y;
      }
    }
}

// A region joined to one electrode only has no current through it: it settles at that electrode's
// potential, and a region joined to neither adds nothing to either flux.
TEST(KERNEL_SUITE, RegionTouchingOneElectrodeTakesItsPotential) {
  const int Nx = 11, Ny = 11;
  std::vector<Cell> cells = UnitCells(Nx, Ny, 3);
  for (int y = 0; y < Ny; ++y)
    for (int x = 0; x < Nx; ++x) {
      const int layer = LayerOf(x, y), across = kAxis == AxisX ? y : x;
      // An L-shaped region from the low electrode over layers 0..4, one from the high electrode
      // over layers 6..10, an island in between; the rest is not conducting.
      const bool lowRegion =
          (across == 1 && layer <= 4) || (layer == 4 && across >= 1 && across <= 4);
      const bool highRegion =
          (across == 8 && layer >= 6) || (layer == 6 && across >= 6 && across <= 8);
      const bool island = layer == 5 && across == 5;
      if (!lowRegion && !highRegion && !island) cells[y * Nx + x].mask = 0;
      if (island) cells[y * Nx + x] = Cell{1, 0.5};
    }
  const Outcome out = RunKernel(LPX_2D, Nx, Ny, 500, cells);
  for (int y = 0; y < Ny; ++y)
    for (int x = 0; x < Nx; ++x) {
      const int i = y * Nx + x;
      if (cells[i].mask == 0 || LayerOf(x, y) == 5) {
        EXPECT_EQ(out.flags[i], 0) << x << ", " << y;
        continue;
      }
      const double electrode = LayerOf(x, y) < 5 ? 0.0 : 1.0;
      EXPECT_NEAR(out.values[i], electrode, 1e-5) << x << ", " << y;
    }
  EXPECT_NEAR(out.low, 0.0, 1e-5);
  EXPECT_NEAR(out.high, 0.0, 1e-5);
}

// Over-relaxation overshoots: a cell can leave [0, 1], and the frame is then the one that clamps.
// Four arms at 0 around a centre at 1, touching no electrode: in lexicographic order the first arms
// are updated against the centre alone and land at 1.5; in red-black order the centre goes first,
// against four arms at 0, and lands at -0.5.
TEST(KERNEL_SUITE, OverRelaxationLeavesTheUnitRange) {
  const int Nx = 5, Ny = 5;
  std::vector<Cell> cells(Nx * Ny, Cell{0, 0.0});
  for (int i : {1 * Nx + 2, 2 * Nx + 1, 2 * Nx + 3, 3 * Nx + 2}) cells[i] = Cell{1, 0.0};
  cells[2 * Nx + 2] = Cell{1, 1.0};
  const Outcome out = RunKernel(LPX_2D, Nx, Ny, 1, cells);
  if (kRedBlack) {
    EXPECT_EQ(out.values[2 * Nx + 2], -0.5);
  } else {
    EXPECT_EQ(out.values[1 * Nx + 2], 1.5);
    EXPECT_EQ(out.values[2 * Nx + 1], 1.5);
  }
}

TEST(KERNEL_SUITE, NoConductingCellGivesZeroFluxes) {
  const Outcome out = RunKernel(LPX_2D, 4, 3, 2, RandomCells(4, 3, 0.0, 5));
  for (int flag : out.flags) EXPECT_EQ(flag, 0);
  EXPECT_EQ(out.low, 0.0);
  EXPECT_EQ(out.high, 0.0);
}

}  // namespace

// The sanitizer's allocator would otherwise end the process itself on the huge request below; it
// still prints a warning line of its own first, hence the message is matched as the last line.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

void RelaxLargestImage() {
  double low = 0;
  double high = 0;
  LPX_2D(2147483647, 2147483647, 1, &low, &high);
}

TEST(KERNEL_SUITE, ImpossibleSizeSaysMemoryAllocationError) {
  EXPECT_EXIT(RelaxLargestImage(), testing::ExitedWithCode(1), "(^|\n)memory allocation error.\n$");
}
