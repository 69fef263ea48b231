// The 2D relaxation kernel: neighbour codes, a padded field of shifted potentials (potential - 0.5)
// whose pad ring carries the electrodes, over-relaxation sweeps and the two electrode fluxes.
//
// Layouts, both x fastest, then y:
//   code:  cell (y, x) at y * Nx + x
//   field: cell (y, x) at (y + 1) * (Nx + 2) + (x + 1); an index of -1 or N along one axis
//          addresses the pad ring. Corner pads are never read.
// Every value is formed with long double operands and rounded only where it is stored: stored
// potentials and fluxes depend on that to the last bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imagelib/allocate.h"
#include "imagelib/numeric.h"
#include "imagelib/variant.h"
#include "solver/lpx_2d.h"
#include "solver/kernel_cells.h"
#include "solver/sweep_2d.h"

static std::int64_t CodeIndex(std::int64_t y, std::int64_t x, std::int64_t Nx) {
  return y * Nx + x;
}

static std::int64_t FieldIndex(std::int64_t y, std::int64_t x, std::int64_t Nx) {
  return (y + 1) * (Nx + 2) + (x + 1);
}

static void LoadCells(signed char *code, Field *field, int Nx, int Ny) {
  for (std::int64_t y = 0; y < Ny; ++y)
    for (std::int64_t x = 0; x < Nx; ++x) {
      int m = 0;
      double v = 0;
      Get_2D(&m, &v);
      const std::int64_t f = FieldIndex(y, x, Nx);
      if (m != 0) {
        code[CodeIndex(y, x, Nx)] = 1;
        field[f] = static_cast<Field>(static_cast<long double>(v) - kHalf);
      } else {
        code[CodeIndex(y, x, Nx)] = 0;
        field[f] = 0;
      }
    }
}

// In place; a neighbour not yet coded still holds its loaded 0 or 1, so the order is free.
static void SetNeighbourCodes(signed char *code, int Nx, int Ny) {
  const std::int64_t row = Nx;
  for (std::int64_t y = 0; y < Ny; ++y)
    for (std::int64_t x = 0; x < Nx; ++x) {
      const std::int64_t c = CodeIndex(y, x, Nx);
      if (code[c] != 1) continue;
      code[c] = static_cast<signed char>(1 + LinkWeight(y > 0, code, c - row, AxisY) +
                                         LinkWeight(x > 0, code, c - 1, AxisX) +
                                         LinkWeight(x < Nx - 1, code, c + 1, AxisX) +
                                         LinkWeight(y < Ny - 1, code, c + row, AxisY));
    }
}

static void SetPads(Field *field, int Nx, int Ny) {
  for (std::int64_t x = 0; x < Nx; ++x) {
    field[FieldIndex(-1, x, Nx)] = PadValue(AxisY, false);
    field[FieldIndex(Ny, x, Nx)] = PadValue(AxisY, true);
  }
  for (std::int64_t y = 0; y < Ny; ++y) {
    field[FieldIndex(y, -1, Nx)] = PadValue(AxisX, false);
    field[FieldIndex(y, Nx, Nx)] = PadValue(AxisX, true);
  }
}

static void HandBackCells(const signed char *code, const Field *field, int Nx, int Ny) {
  for (std::int64_t y = 0; y < Ny; ++y)
    for (std::int64_t x = 0; x < Nx; ++x)
      Put_2D(code[CodeIndex(y, x, Nx)] > 1,
             static_cast<double>(kHalf + static_cast<long double>(field[FieldIndex(y, x, Nx)])));
}

// One position of the two electrode layers, the first-layer term before the last-layer term.
static void AddFluxTerms(const signed char *code, const Field *field, int Nx, std::int64_t y0,
                         std::int64_t x0, std::int64_t y1, std::int64_t x1, FluxSums *sums) {
  if (code[CodeIndex(y0, x0, Nx)] != 0)
    sums->low += kHalf + static_cast<long double>(field[FieldIndex(y0, x0, Nx)]);
  if (code[CodeIndex(y1, x1, Nx)] != 0)
    sums->high += kHalf - static_cast<long double>(field[FieldIndex(y1, x1, Nx)]);
}

// The layers are walked along the other axis, and the norm 0.5 * (cells per layer) / (layers)
// is formed in that order, so the sums round alike.
static void ElectrodeFluxes(const signed char *code, const Field *field, int Nx, int Ny,
                            double *low, double *high) {
  FluxSums sums;
  long double norm;
  if constexpr (kAxis == AxisY) {
    for (std::int64_t x = 0; x < Nx; ++x) AddFluxTerms(code, field, Nx, 0, x, Ny - 1, x, &sums);
    norm = kHalf * static_cast<long double>(Nx) / static_cast<long double>(Ny);
  } else {
    for (std::int64_t y = 0; y < Ny; ++y) AddFluxTerms(code, field, Nx, y, 0, y, Nx - 1, &sums);
    norm = kHalf * static_cast<long double>(Ny) / static_cast<long double>(Nx);
  }
  *low = static_cast<double>(sums.low / norm);
  *high = static_cast<double>(sums.high / norm);
}

void LPX_2D(int Nx, int Ny, std::uint32_t count, double *low, double *high) {
  // Both byte counts are formed before anything is allocated, so an image too large to address
  // fails before any cell is loaded.
  const std::size_t cells = CheckedProduct(Nx, Ny);
  const std::size_t padded =
      CheckedProduct(static_cast<std::size_t>(Nx) + 2, static_cast<std::size_t>(Ny) + 2);
  CheckedProduct(padded, sizeof(Field));
  signed char *code = AllocateOrReport<signed char>(cells);
  // Zeroed, so that the corner pads, which no update reads, hold a defined value too.
  Field *field = AllocateZeroedOrReport<Field>(padded);

  LoadCells(code, field, Nx, Ny);
  SetNeighbourCodes(code, Nx, Ny);
  SetPads(field, Nx, Ny);
  RelaxSweeps2D<kRedBlack>(code, field, Nx, Ny, count);
  HandBackCells(code, field, Nx, Ny);
  ElectrodeFluxes(code, field, Nx, Ny, low, high);

  std::free(field);
  std::free(code);
}
