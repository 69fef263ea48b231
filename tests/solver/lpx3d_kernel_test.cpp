// The 3D relaxation kernel of one build behind a fake frame: bit-for-bit against the reference
// kernel, hand-checked updates, and the physics that the sweeps must reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "imagelib/variant.h"
#include "solver/lpx_3d.h"
#include "tests/solver/build_suite.h"
#include "tests/solver/oracle_kernels.h"
#include "tests/support/testutil.h"

#define KERNEL_SUITE BUILD_SUITE(Lpx3dKernel_)

namespace {

using Kernel = void (*)(int, int, int, std::uint32_t, double *, double *);

struct Volume {
  int Nx = 0, Ny = 0, Nz = 0;
  std::vector<int> mask;          // mask sample per cell, x fastest
  std::vector<double> potential;  // what Get_3D hands over for a conducting cell
  std::size_t cells() const { return mask.size(); }
  std::size_t index(int z, int y, int x) const {
    return (static_cast<std::size_t>(z) * Ny + y) * Nx + x;
  }
};

struct KernelRun {
  std::vector<int> flags;
  std::vector<double> values;
  double low = 0, high = 0;
};

// The fake frame: hands out the volume cell by cell and records what comes back, and notes any
// call that breaks the contract (a get after a put, too many of either).
const Volume *g_volume;
std::size_t g_gets, g_puts;
bool g_contract_broken;
KernelRun *g_run;

}  // namespace

void Get_3D(int *m, double *v) {
  if (g_puts != 0 || g_gets >= g_volume->cells()) {
    g_contract_broken = true;
    *m = 0;
    *v = 0;
    return;
  }
  *m = g_volume->mask[g_gets];
  *v = *m != 0 ? g_volume->potential[g_gets] : 0.0;
  ++g_gets;
}

void Put_3D(int flag, double v) {
  if (g_gets != g_volume->cells() || g_puts >= g_volume->cells()) {
    g_contract_broken = true;
    return;
  }
  g_run->flags.push_back(flag != 0);
  g_run->values.push_back(v);
  ++g_puts;
}

namespace {

constexpr bool kSingle = sizeof(Field) == 4;

KernelRun RunKernel(Kernel kernel, const Volume &volume, std::uint32_t count) {
  KernelRun run;
  g_volume = &volume;
  g_gets = g_puts = 0;
  g_contract_broken = false;
  g_run = &run;
  kernel(volume.Nx, volume.Ny, volume.Nz, count, &run.low, &run.high);
  EXPECT_FALSE(g_contract_broken);
  EXPECT_EQ(g_gets, volume.cells());
  EXPECT_EQ(g_puts, volume.cells());
  return run;
}

// Layer index of a cell along the electrode axis, and the number of layers.
int Layer(int z, int y, int x) { return kAxis == AxisX ? x : kAxis == AxisY ? y : z; }
int Layers(const Volume &v) { return kAxis == AxisX ? v.Nx : kAxis == AxisY ? v.Ny : v.Nz; }

enum class Potentials {
  kUnit,    // in [0, 1), as a stored potential reads
  kFarOut,  // also powers of two far outside [0, 1]
};

// Conducting with probability `density`, any non-zero sample marking a conducting cell.
// Far-out potentials (about half the cells: +-2^20, +-2^40, +-2^60) make neighbours and flux terms
// cancel after their sum has spanned more bits than the extended format holds, so that the order
// of every sum and the precision it is formed in show in the result; some cells also hold a
// potential whose shifted value rounds to a float differently when formed in double.
Volume RandomVolume(int Nx, int Ny, int Nz, double density, std::mt19937 &rng,
                    Potentials potentials = Potentials::kUnit) {
  Volume v;
  v.Nx = Nx;
  v.Ny = Ny;
  v.Nz = Nz;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::uniform_int_distribution<int> sample(1, 65535);
  for (std::size_t i = 0; i < static_cast<std::size_t>(Nx) * Ny * Nz; ++i) {
    v.mask.push_back(unit(rng) < density ? sample(rng) : 0);
    double potential = unit(rng);
    if (potentials == Potentials::kFarOut && rng() % 2 == 0) {
      potential = std::ldexp(1.0, 20 + 20 * static_cast<int>(rng() % 3));
      if (rng() % 2) potential = -potential;
    } else if (potentials == Potentials::kFarOut && rng() % 4 == 0) {
      // Shifted, 0.5 - 2^-26 - 2^-60 lies just below a tie between two floats: formed in 64 bits
      // it rounds down to a float, formed in double it lands on the tie and rounds to even, up.
      potential = 0x1p-26 + 0x1p-60;
    }
    v.potential.push_back(potential);
  }
  return v;
}

void ExpectIdentical(const KernelRun &a, const KernelRun &b) {
  ASSERT_EQ(a.flags, b.flags);
  ASSERT_EQ(a.values.size(), b.values.size());
  for (std::size_t i = 0; i < a.values.size(); ++i)
    ASSERT_TRUE(SameBits(a.values[i], b.values[i]))
        << "cell " << i << ": " << a.values[i] << " vs " << b.values[i];
  EXPECT_TRUE(SameBits(a.low, b.low)) << a.low << " vs " << b.low;
  EXPECT_TRUE(SameBits(a.high, b.high)) << a.high << " vs " << b.high;
}

struct Size {
  int Nx, Ny, Nz;
};

// Sizes with 1 along each axis (so a single electrode layer in some build), odd and even sizes.
const Size kSizes[] = {{1, 1, 1}, {1, 6, 5},   {6, 1, 5}, {6, 5, 1}, {1, 1, 9},
                       {1, 9, 1}, {9, 1, 1},   {2, 3, 2}, {4, 4, 4}, {7, 5, 3},
                       {8, 9, 7}, {13, 11, 9}, {5, 12, 6}};
const double kDensities[] = {0.0, 0.35, 0.7, 1.0};
const std::uint32_t kSweeps[] = {0, 1, 2, 7};

TEST(KERNEL_SUITE, MatchesReferenceBitForBit) {
  std::mt19937 rng(20261217);
  for (const Potentials potentials : {Potentials::kUnit, Potentials::kFarOut})
    for (const Size &s : kSizes)
      for (double density : kDensities) {
        const Volume volume = RandomVolume(s.Nx, s.Ny, s.Nz, density, rng, potentials);
        for (std::uint32_t sweeps : kSweeps) {
          SCOPED_TRACE(::testing::Message()
                       << s.Nx << "x" << s.Ny << "x" << s.Nz << " density " << density << " sweeps "
                       << sweeps
                       << (potentials == Potentials::kFarOut ? ", far-out potentials" : ""));
          ExpectIdentical(RunKernel(LPX_3D, volume, sweeps),
                          RunKernel(OracleLPX_3D, volume, sweeps));
        }
      }
}

// One cell is a single layer along every axis: code 5 (two electrode links), and the electrode
// pads -1 and +1 cancel, so each sweep halves and negates the shifted potential exactly.
TEST(KERNEL_SUITE, SingleCellHalvesShiftedPotential) {
  Volume v;
  v.Nx = v.Ny = v.Nz = 1;
  v.mask = {1};
  v.potential = {1.0};
  KernelRun one = RunKernel(LPX_3D, v, 1);
  EXPECT_EQ(one.flags, std::vector<int>{1});
  EXPECT_EQ(one.values[0], 0.25);
  EXPECT_EQ(one.low, 0.5);  // 0.25 / norm 0.5
  EXPECT_EQ(one.high, 1.5);
  KernelRun three = RunKernel(LPX_3D, v, 3);
  EXPECT_EQ(three.values[0], 0.5 + 0.5 * -0.125);
}

// A conducting cell with no conducting neighbour and no electrode face has no link: it is never
// updated and comes back flagged as not relaxed; conducting cells of the electrode layers always
// have a link.
TEST(KERNEL_SUITE, IsolatedCellIsNotRelaxed) {
  Volume v;
  v.Nx = v.Ny = v.Nz = 3;
  v.mask.assign(27, 0);
  v.potential.assign(27, 0.75);
  v.mask[v.index(1, 1, 1)] = 7;
  v.mask[v.index(0, 0, 0)] = 1;  // in the first layer of every axis
  KernelRun run = RunKernel(LPX_3D, v, 5);
  for (std::size_t i = 0; i < 27; ++i) EXPECT_EQ(run.flags[i], i == 0 ? 1 : 0) << i;
  EXPECT_EQ(run.values[v.index(1, 1, 1)], 0.75);
  // The corner cell touches only the low electrode and relaxes towards 0.
  EXPECT_LT(run.values[0], 0.75);
  EXPECT_EQ(run.high, 0.0);
}

TEST(KERNEL_SUITE, NoConductingCellGivesZeroFluxes) {
  std::mt19937 rng(5);
  const Volume v = RandomVolume(4, 3, 5, 0.0, rng);
  KernelRun run = RunKernel(LPX_3D, v, 3);
  for (std::size_t i = 0; i < v.cells(); ++i) {
    EXPECT_EQ(run.flags[i], 0);
    EXPECT_EQ(run.values[i], 0.5);  // non-conducting cells hold shifted 0
  }
  EXPECT_EQ(run.low, 0.0);
  EXPECT_EQ(run.high, 0.0);
}

// With no sweep the loaded potentials come back, rounded only through the field precision.
TEST(KERNEL_SUITE, ZeroSweepsHandsBackLoadedPotential) {
  std::mt19937 rng(9);
  const Volume v = RandomVolume(5, 4, 3, 0.8, rng);
  KernelRun run = RunKernel(LPX_3D, v, 0);
  for (std::size_t i = 0; i < v.cells(); ++i)
    if (v.mask[i] != 0) { EXPECT_NEAR(run.values[i], v.potential[i], kSingle ? 6e-8 : 1e-16) << i; }
}

// A fully conducting volume holding (k + 0.5) / L in layer k is a fixed point everywhere, at the
// side faces and in the electrode layers too, and both fluxes are 1.
TEST(KERNEL_SUITE, RampIsFixedPointWithUnitFluxes) {
  const Size sizes[] = {{6, 5, 7}, {1, 4, 6}, {5, 1, 3}, {4, 6, 1}, {1, 1, 1}, {2, 2, 2}};
  const double tolerance = kSingle ? 2e-7 : 1e-15;
  for (const Size &s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.Nx << "x" << s.Ny << "x" << s.Nz);
    Volume v;
    v.Nx = s.Nx;
    v.Ny = s.Ny;
    v.Nz = s.Nz;
    for (int z = 0; z < s.Nz; ++z)
      for (int y = 0; y < s.Ny; ++y)
        for (int x = 0; x < s.Nx; ++x) {
          v.mask.push_back(255);
          v.potential.push_back((Layer(z, y, x) + 0.5) / Layers(v));
        }
    KernelRun run = RunKernel(LPX_3D, v, 4);
    for (std::size_t i = 0; i < v.cells(); ++i) {
      EXPECT_EQ(run.flags[i], 1);
      EXPECT_NEAR(run.values[i], v.potential[i], tolerance) << i;
    }
    EXPECT_NEAR(run.low, 1.0, 4 * tolerance);
    EXPECT_NEAR(run.high, 1.0, 4 * tolerance);
  }
}

// Separate conducting columns along the electrode axis are parallel resistors: each relaxes to
// the ramp, and both fluxes reach the conducting fraction of a layer.
TEST(KERNEL_SUITE, ColumnsConvergeToConductingFraction) {
  Volume v;
  v.Nx = v.Ny = v.Nz = 7;
  if constexpr (kAxis == AxisX) v.Nx = 11;
  if constexpr (kAxis == AxisY) v.Ny = 11;
  if constexpr (kAxis == AxisZ) v.Nz = 11;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int columns = 0;
  for (int z = 0; z < v.Nz; ++z)
    for (int y = 0; y < v.Ny; ++y)
      for (int x = 0; x < v.Nx; ++x) {
        // Columns at even positions of the two other axes never touch each other; one in three
        // is left out so that the fraction is not a round number.
        const int a = kAxis == AxisX ? y : x;
        const int b = kAxis == AxisZ ? y : z;
        const bool conducting = a % 2 == 0 && b % 2 == 0 && (a + 3 * b) % 3 != 1;
        if (conducting && Layer(z, y, x) == 0) ++columns;
        v.mask.push_back(conducting ? 1 : 0);
        v.potential.push_back(unit(rng));
      }
  ASSERT_GT(columns, 3);
  const double fraction = columns / 49.0;
  KernelRun run = RunKernel(LPX_3D, v, 400);
  EXPECT_NEAR(run.low, fraction, kSingle ? 1e-6 : 1e-12);
  EXPECT_NEAR(run.high, fraction, kSingle ? 1e-6 : 1e-12);
  for (int z = 0; z < v.Nz; ++z)
    for (int y = 0; y < v.Ny; ++y)
      for (int x = 0; x < v.Nx; ++x)
        if (v.mask[v.index(z, y, x)] != 0) {
          EXPECT_NEAR(run.values[v.index(z, y, x)], (Layer(z, y, x) + 0.5) / Layers(v),
                      kSingle ? 1e-6 : 1e-12);
        }
}

// The same discrete system solved directly: unknown potentials of the relaxed cells, weight 1
// to each conducting face neighbour and 2 to an electrode, by conjugate gradients in double.
struct DirectSolution {
  double low = 0, high = 0;
};

DirectSolution SolveDirectly(const Volume &v) {
  const std::int64_t n = static_cast<std::int64_t>(v.cells());
  const int sizes[3] = {v.Nx, v.Ny, v.Nz};
  auto conducting = [&](int z, int y, int x) {
    return z >= 0 && y >= 0 && x >= 0 && z < v.Nz && y < v.Ny && x < v.Nx &&
           v.mask[v.index(z, y, x)] != 0;
  };
  const int dz[6] = {-1, 0, 0, 0, 0, 1}, dy[6] = {0, -1, 0, 0, 1, 0}, dx[6] = {0, 0, -1, 1, 0, 0};
  std::vector<double> diagonal(n, 0), b(n, 0);
  for (int z = 0; z < v.Nz; ++z)
    for (int y = 0; y < v.Ny; ++y)
      for (int x = 0; x < v.Nx; ++x) {
        if (!conducting(z, y, x)) continue;
        const std::size_t i = v.index(z, y, x);
        for (int d = 0; d < 6; ++d) diagonal[i] += conducting(z + dz[d], y + dy[d], x + dx[d]);
        const int k = Layer(z, y, x);
        if (k == 0) diagonal[i] += 2;
        if (k == Layers(v) - 1) {
          diagonal[i] += 2;
          b[i] = 2;  // the high electrode's potential 1 times its weight
        }
      }
  auto apply = [&](const std::vector<double> &u, std::vector<double> &out) {
    for (int z = 0; z < v.Nz; ++z)
      for (int y = 0; y < v.Ny; ++y)
        for (int x = 0; x < v.Nx; ++x) {
          const std::size_t i = v.index(z, y, x);
          if (diagonal[i] == 0) {
            out[i] = 0;
            continue;
          }
          double s = diagonal[i] * u[i];
          for (int d = 0; d < 6; ++d)
            if (conducting(z + dz[d], y + dy[d], x + dx[d]))
              s -= u[v.index(z + dz[d], y + dy[d], x + dx[d])];
          out[i] = s;
        }
  };
  std::vector<double> u(n, 0), r = b, p = r, q(n);
  double rr = 0;
  for (double e : r) rr += e * e;
  const double stop = rr * 1e-28;
  for (int iteration = 0; iteration < 10 * n && rr > stop; ++iteration) {
    apply(p, q);
    double pq = 0;
    for (std::int64_t i = 0; i < n; ++i) pq += p[i] * q[i];
    const double alpha = rr / pq;
    double next = 0;
    for (std::int64_t i = 0; i < n; ++i) {
      u[i] += alpha * p[i];
      r[i] -= alpha * q[i];
      next += r[i] * r[i];
    }
    for (std::int64_t i = 0; i < n; ++i) p[i] = r[i] + next / rr * p[i];
    rr = next;
  }
  EXPECT_LE(rr, stop);
  DirectSolution solution;
  const int layers = Layers(v);
  const double norm = 0.5 * sizes[0] * sizes[1] * sizes[2] / layers / layers;
  for (int z = 0; z < v.Nz; ++z)
    for (int y = 0; y < v.Ny; ++y)
      for (int x = 0; x < v.Nx; ++x) {
        const std::size_t i = v.index(z, y, x);
        if (diagonal[i] == 0) continue;
        if (Layer(z, y, x) == 0) solution.low += u[i] / norm;
        if (Layer(z, y, x) == layers - 1) solution.high += (1 - u[i]) / norm;
      }
  return solution;
}

TEST(KERNEL_SUITE, ApproachesDirectSolveOnPercolatingMask) {
  std::mt19937 rng(24);
  const Volume v = RandomVolume(24, 24, 24, 0.6, rng);
  const DirectSolution direct = SolveDirectly(v);
  EXPECT_NEAR(direct.low, direct.high, 1e-10);
  ASSERT_GT(direct.low, 0.05);  // the mask percolates
  KernelRun run = RunKernel(LPX_3D, v, 3000);
  const double tolerance = kSingle ? 1e-5 : 1e-6;  // a float field stalls near 2e-6
  EXPECT_NEAR(run.low, direct.low, tolerance);
  EXPECT_NEAR(run.high, direct.high, tolerance);
}

}  // namespace
