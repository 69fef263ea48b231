// What the relaxed fluxes of one build are worth on a fully conducting box, whose exact mean flux
// is 1: the 64-bit builds reach 1, the 32-bit builds settle below it, because their reciprocal
// table R holds 1/5, 1/6 and 1/7 rounded up to float. Each update then weighs its neighbours a
// little more than itself, the potential bulges out towards the electrodes, and the drop across
// the half cell to each electrode, which is the flux, shrinks. The bias is pinned two ways: bit
// for bit against a transcription of the sweeps in this file whose R is rounded to the field's
// precision (and which tells that R from one rounded to the other precision), and in size
// against the fixed point of the update with that R, solved in extended precision.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "imagelib/variant.h"
#include "solver/lpx_3d.h"
#include "tests/solver/build_suite.h"
#include "tests/support/testutil.h"

#define ACCURACY_SUITE BUILD_SUITE(Lpx3dAccuracy_)

namespace {

// The box: kLayers layers along the electrode axis, kSide x kSide cells across, every cell
// conducting, so codes 5 to 8 occur (R = 1/4 to 1/7). Long enough that the float bias stands
// clear of the float field's own rounding (about 1e-7 of the flux per unit in the last place of
// an electrode layer), short enough to settle in a few thousand sweeps.
constexpr int kLayers = 32;
constexpr int kSide = 4;
constexpr std::uint32_t kSweeps = 3000;

int Size(Axis axis) { return axis == kAxis ? kLayers : kSide; }
const int Nx = Size(AxisX), Ny = Size(AxisY), Nz = Size(AxisZ);

int Layer(int z, int y, int x) { return kAxis == AxisX ? x : kAxis == AxisY ? y : z; }

// The exact starting ramp (k + 0.5) / L of layer k: multiples of 1/64, exact in float too.
double Ramp(int z, int y, int x) { return (Layer(z, y, x) + 0.5) / kLayers; }

struct Fluxes {
  double low = 0, high = 0;
};

// The fake frame: hands out the box holding the ramp; what comes back is not looked at.
int g_cell;

}  // namespace

void Get_3D(int *m, double *v) {
  const int x = g_cell % Nx, y = g_cell / Nx % Ny, z = g_cell / (Nx * Ny);
  *m = 1;
  *v = Ramp(z, y, x);
  ++g_cell;
}

void Put_3D(int, double) {}

namespace {

Fluxes Kernel(std::uint32_t sweeps) {
  Fluxes fluxes;
  g_cell = 0;
  LPX_3D(Nx, Ny, Nz, sweeps, &fluxes.low, &fluxes.high);
  return fluxes;
}

// Padded index of cell (z, y, x), -1 and N addressing the pads.
std::size_t Pad(int z, int y, int x) {
  return (static_cast<std::size_t>(z + 1) * (Ny + 2) + (y + 1)) * (Nx + 2) + (x + 1);
}

// Cell (z, y, x) of the padded field for the position (outer, inner) of layer `layer`, the two
// other axes taken outer then inner in the order z builds walk them (y, x), y builds (x, z) and
// x builds (z, y).
std::size_t LayerCell(int layer, int outer, int inner) {
  if (kAxis == AxisZ) return Pad(layer, outer, inner);
  if (kAxis == AxisY) return Pad(inner, layer, outer);
  return Pad(outer, inner, layer);
}

// Electrode pads: the electrode's shifted potential, -0.5 or +0.5, times its weight 2.
template <class T>
void SetElectrodePads(std::vector<T> &f) {
  for (int outer = 0; outer < kSide; ++outer)
    for (int inner = 0; inner < kSide; ++inner) {
      f[LayerCell(-1, outer, inner)] = -1;
      f[LayerCell(kLayers, outer, inner)] = 1;
    }
}

int Code(int z, int y, int x) {
  auto weight = [](int i, int n, Axis axis) { return i >= 0 && i < n ? 1 : axis == kAxis ? 2 : 0; };
  return 1 + weight(z - 1, Nz, AxisZ) + weight(y - 1, Ny, AxisY) + weight(x - 1, Nx, AxisX) +
         weight(x + 1, Nx, AxisX) + weight(y + 1, Ny, AxisY) + weight(z + 1, Nz, AxisZ);
}

// The sweeps written out plainly on a Field-precision field, with R rounded to Reciprocal:
// red-black as all even cells, then all odd cells; lexicographic cell by cell in z, y, x order.
// Every update in extended precision in the fixed order of terms, rounded once to Field.
template <class Reciprocal>
Fluxes Transcribed(std::uint32_t sweeps) {
  using Ext = long double;
  std::vector<Field> f(static_cast<std::size_t>(Nx + 2) * (Ny + 2) * (Nz + 2), Field(0));
  for (int z = 0; z < Nz; ++z)
    for (int y = 0; y < Ny; ++y)
      for (int x = 0; x < Nx; ++x)
        f[Pad(z, y, x)] = static_cast<Field>(Ext(Ramp(z, y, x)) - Ext(0.5));
  SetElectrodePads(f);
  Reciprocal R[10];
  for (int k = 2; k < 10; ++k) R[k] = static_cast<Reciprocal>(Ext(1) / Ext(k - 1));

  auto update = [&](int z, int y, int x) {
    const Ext sum =
        ((((Ext(f[Pad(z - 1, y, x)]) + Ext(f[Pad(z, y - 1, x)])) + Ext(f[Pad(z, y, x - 1)])) +
          Ext(f[Pad(z, y, x + 1)])) +
         Ext(f[Pad(z, y + 1, x)])) +
        Ext(f[Pad(z + 1, y, x)]);
    Field &u = f[Pad(z, y, x)];
    u = static_cast<Field>(Ext(-0.5) * Ext(u) + (sum * Ext(1.5)) * Ext(R[Code(z, y, x)]));
  };
  for (std::uint32_t s = 0; s < sweeps; ++s)
    for (int colour = 0; colour < (kRedBlack ? 2 : 1); ++colour)
      for (int z = 0; z < Nz; ++z)
        for (int y = 0; y < Ny; ++y)
          for (int x = 0; x < Nx; ++x)
            if (!kRedBlack || (x + y + z) % 2 == colour) update(z, y, x);

  // Both electrode layers walked together, the first-layer term before the last-layer term.
  Ext low = 0, high = 0;
  for (int outer = 0; outer < kSide; ++outer)
    for (int inner = 0; inner < kSide; ++inner) {
      low += Ext(0.5) + Ext(f[LayerCell(0, outer, inner)]);
      high += Ext(0.5) - Ext(f[LayerCell(kLayers - 1, outer, inner)]);
    }
  const Ext norm = Ext(0.5) * Ext(kSide) * Ext(kSide) / Ext(kLayers);
  return {static_cast<double>(low / norm), static_cast<double>(high / norm)};
}

using Other = std::conditional_t<std::is_same_v<Field, float>, double, float>;

TEST(ACCURACY_SUITE, FluxesAreThoseOfReciprocalsAtFieldPrecision) {
  const Fluxes kernel = Kernel(kSweeps);
  const Fluxes own = Transcribed<Field>(kSweeps);
  EXPECT_TRUE(SameBits(kernel.low, own.low)) << kernel.low << " vs " << own.low;
  EXPECT_TRUE(SameBits(kernel.high, own.high)) << kernel.high << " vs " << own.high;
  // The box tells the two roundings of R apart, so this pins R's precision both ways.
  const Fluxes other = Transcribed<Other>(kSweeps);
  EXPECT_FALSE(SameBits(kernel.low, other.low)) << kernel.low;
  EXPECT_FALSE(SameBits(kernel.high, other.high)) << kernel.high;
}

// The fixed point of the update u = R[code] x (sum of weighted neighbours), with R rounded to
// Reciprocal and no other rounding: the bias that R alone causes. Solved by Gauss-Seidel in
// extended precision; on this box it is settled to 1e-15 well within the sweeps.
template <class Reciprocal = Field>
Fluxes FixedPointOfRoundedReciprocals() {
  using Ext = long double;
  std::vector<Ext> f(static_cast<std::size_t>(Nx + 2) * (Ny + 2) * (Nz + 2), 0);
  SetElectrodePads(f);
  for (int sweep = 0; sweep < 8 * kLayers * kLayers; ++sweep)
    for (int z = 0; z < Nz; ++z)
      for (int y = 0; y < Ny; ++y)
        for (int x = 0; x < Nx; ++x) {
          const Ext sum = f[Pad(z - 1, y, x)] + f[Pad(z, y - 1, x)] + f[Pad(z, y, x - 1)] +
                          f[Pad(z, y, x + 1)] + f[Pad(z, y + 1, x)] + f[Pad(z + 1, y, x)];
          f[Pad(z, y, x)] = sum * Ext(static_cast<Reciprocal>(Ext(1) / Ext(Code(z, y, x) - 1)));
        }
  Ext low = 0, high = 0;
  for (int z = 0; z < Nz; ++z)
    for (int y = 0; y < Ny; ++y)
      for (int x = 0; x < Nx; ++x) {
        if (Layer(z, y, x) == 0) low += 0.5L + f[Pad(z, y, x)];
        if (Layer(z, y, x) == kLayers - 1) high += 0.5L - f[Pad(z, y, x)];
      }
  const Ext norm = 0.5L * kSide * kSide / kLayers;
  return {static_cast<double>(low / norm), static_cast<double>(high / norm)};
}

TEST(ACCURACY_SUITE, BiasIsThatOfTheRoundedReciprocals) {
  const Fluxes kernel = Kernel(kSweeps);
  const Fluxes model = FixedPointOfRoundedReciprocals();
  if constexpr (std::is_same_v<Field, double>) {
    // The exact flux, up to double rounding: a million times below the float bias.
    EXPECT_NEAR(model.low, 1.0, 1e-13);
    EXPECT_NEAR(kernel.low, 1.0, 1e-12);
    EXPECT_NEAR(kernel.high, 1.0, 1e-12);
    // A double field with float reciprocals lands on the float-R fixed point itself: the bias of
    // the 32-bit builds is R's, not the field's.
    const Fluxes floatR = Transcribed<float>(kSweeps);
    EXPECT_LT(floatR.low - 1.0, -1e-6);
    EXPECT_NEAR(floatR.low, FixedPointOfRoundedReciprocals<float>().low, 1e-9);
  } else {
    // 1/5, 1/6 and 1/7 round up in float (by 1.5e-8, 3.0e-8 and 4.5e-8 relative), which over
    // 32 layers lowers the fixed point's flux by several parts in a million. Starting from the
    // exact ramp, the float field stops moving (each correction rounds away) before it gets all
    // the way there, but past half of it.
    const double bias = model.low - 1.0;
    EXPECT_LT(bias, -1e-6);
    for (double flux : {kernel.low, kernel.high}) {
      EXPECT_LE(flux - 1.0, 0.5 * bias) << flux;
      EXPECT_GE(flux - 1.0, bias) << flux;
    }
  }
}

}  // namespace
