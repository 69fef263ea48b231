// The 3D relaxation kernel: neighbour codes, a padded field of shifted potentials (potential - 0.5)
// whose pad layer carries the electrodes, over-relaxation sweeps and the two electrode fluxes.
//
// Layouts, both x fastest, then y, then z:
//   code:  cell (z, y, x) at (z * Ny + y) * Nx + x
//   field: cell (z, y, x) at ((z + 1) * (Ny + 2) + (y + 1)) * (Nx + 2) + (x + 1); an index of -1
//          or N along one axis addresses the pad layer. Edge and corner pads are never read.
// Every value is formed with long double operands and rounded only where it is stored: stored
// potentials and fluxes depend on that to the last bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imagelib/allocate.h"
#include "imagelib/numeric.h"
#include "imagelib/variant.h"
#include "solver/lpx_3d.h"
#include "solver/kernel_cells.h"
#include "solver/sweep_3d.h"

static std::int64_t CodeIndex(std::int64_t z, std::int64_t y, std::int64_t x, std::int64_t Nx,
                              std::int64_t Ny) {
  return (z * Ny + y) * Nx + x;
}

static std::int64_t FieldIndex(std::int64_t z, std::int64_t y, std::int64_t x, std::int64_t Nx,
                               std::int64_t Ny) {
  return ((z + 1) * (Ny + 2) + (y + 1)) * (Nx + 2) + (x + 1);
}

static void LoadCells(signed char *code, Field *field, int Nx, int Ny, int Nz) {
  for (std::int64_t z = 0; z < Nz; ++z)
    for (std::int64_t y = 0; y < Ny; ++y)
      for (std::int64_t x = 0; x < Nx; ++x) {
        int m = 0;
        double v = 0;
        Get_3D(&m, &v);
        const std::int64_t f = FieldIndex(z, y, x, Nx, Ny);
        if (m != 0) {
          code[CodeIndex(z, y, x, Nx, Ny)] = 1;
          field[f] = static_cast<Field>(static_cast<long double>(v) - kHalf);
        } else {
          code[CodeIndex(z, y, x, Nx, Ny)] = 0;
          field[f] = 0;
        }
      }
}

// In place; a neighbour not yet coded still holds its loaded 0 or 1, so the order is free.
static void SetNeighbourCodes(signed char *code, int Nx, int Ny, int Nz) {
  const std::int64_t row = Nx;
  const std::int64_t slice = static_cast<std::int64_t>(Nx) * Ny;
  for (std::int64_t z = 0; z < Nz; ++z)
    for (std::int64_t y = 0; y < Ny; ++y)
      for (std::int64_t x = 0; x < Nx; ++x) {
        const std::int64_t c = CodeIndex(z, y, x, Nx, Ny);
        if (code[c] != 1) continue;
        code[c] = static_cast<signed char>(1 + LinkWeight(z > 0, code, c - slice, AxisZ) +
                                           LinkWeight(y > 0, code, c - row, AxisY) +
                                           LinkWeight(x > 0, code, c - 1, AxisX) +
                                           LinkWeight(x < Nx - 1, code, c + 1, AxisX) +
                                           LinkWeight(y < Ny - 1, code, c + row, AxisY) +
                                           LinkWeight(z < Nz - 1, code, c + slice, AxisZ));
      }
}

static void SetPads(Field *field, int Nx, int Ny, int Nz) {
  for (std::int64_t y = 0; y < Ny; ++y)
    for (std::int64_t x = 0; x < Nx; ++x) {
      field[FieldIndex(-1, y, x, Nx, Ny)] = PadValue(AxisZ, false);
      field[FieldIndex(Nz, y, x, Nx, Ny)] = PadValue(AxisZ, true);
    }
  for (std::int64_t z = 0; z < Nz; ++z)
    for (std::int64_t x = 0; x < Nx; ++x) {
      field[FieldIndex(z, -1, x, Nx, Ny)] = PadValue(AxisY, false);
      field[FieldIndex(z, Ny, x, Nx, Ny)] = PadValue(AxisY, true);
    }
  for (std::int64_t z = 0; z < Nz; ++z)
    for (std::int64_t y = 0; y < Ny; ++y) {
      field[FieldIndex(z, y, -1, Nx, Ny)] = PadValue(AxisX, false);
      field[FieldIndex(z, y, Nx, Nx, Ny)] = PadValue(AxisX, true);
    }
}

static void HandBackCells(const signed char *code, const Field *field, int Nx, int Ny, int Nz) {
  for (std::int64_t z = 0; z < Nz; ++z)
    for (std::int64_t y = 0; y < Ny; ++y)
      for (std::int64_t x = 0; x < Nx; ++x)
        Put_3D(code[CodeIndex(z, y, x, Nx, Ny)] > 1,
               static_cast<double>(kHalf +
                                   static_cast<long double>(field[FieldIndex(z, y, x, Nx, Ny)])));
}

// One position of the two electrode layers, the first-layer term before the last-layer term.
static void AddFluxTerms(const signed char *code, const Field *field, int Nx, int Ny,
                         std::int64_t z0, std::int64_t y0, std::int64_t x0, std::int64_t z1,
                         std::int64_t y1, std::int64_t x1, FluxSums *sums) {
  if (code[CodeIndex(z0, y0, x0, Nx, Ny)] != 0)
    sums->low += kHalf + static_cast<long double>(field[FieldIndex(z0, y0, x0, Nx, Ny)]);
  if (code[CodeIndex(z1, y1, x1, Nx, Ny)] != 0)
    sums->high += kHalf - static_cast<long double>(field[FieldIndex(z1, y1, x1, Nx, Ny)]);
}

// The layers are walked over the two other axes in a fixed order per axis, and the norm
// 0.5 * (cells per layer) / (layers) is formed in the same order, so the sums round alike.
static void ElectrodeFluxes(const signed char *code, const Field *field, int Nx, int Ny, int Nz,
                            double *low, double *high) {
  FluxSums sums;
  long double norm;
  if constexpr (kAxis == AxisZ) {
    for (std::int64_t y = 0; y < Ny; ++y)
      for (std::int64_t x = 0; x < Nx; ++x)
        AddFluxTerms(code, field, Nx, Ny, 0, y, x, Nz - 1, y, x, &sums);
    norm = kHalf * static_cast<long double>(Nx) * static_cast<long double>(Ny) /
           static_cast<long double>(Nz);
  } else if constexpr (kAxis == AxisY) {
    for (std::int64_t x = 0; x < Nx; ++x)
      for (std::int64_t z = 0; z < Nz; ++z)
        AddFluxTerms(code, field, Nx, Ny, z, 0, x, z, Ny - 1, x, &sums);
    norm = kHalf * static_cast<long double>(Nz) * static_cast<long double>(Nx) /
           static_cast<long double>(Ny);
  } else {
    for (std::int64_t z = 0; z < Nz; ++z)
      for (std::int64_t y = 0; y < Ny; ++y)
        AddFluxTerms(code, field, Nx, Ny, z, y, 0, z, y, Nx - 1, &sums);
    norm = kHalf * static_cast<long double>(Ny) * static_cast<long double>(Nz) /
           static_cast<long double>(Nx);
  }
  *low = static_cast<double>(sums.low / norm);
  *high = static_cast<double>(sums.high / norm);
}

void LPX_3D(int Nx, int Ny, int Nz, std::uint32_t count, double *low, double *high) {
  // Both byte counts are formed before anything is allocated, so a volume too large to address
  // fails before the first slice is read.
  const std::size_t cells = CheckedProduct(CheckedProduct(Nx, Ny), Nz);
  const std::size_t padded = CheckedProduct(
      CheckedProduct(static_cast<std::size_t>(Nx) + 2, static_cast<std::size_t>(Ny) + 2),
      static_cast<std::size_t>(Nz) + 2);
  CheckedProduct(padded, sizeof(Field));
  signed char *code = AllocateOrReport<signed char>(cells);
  // Zeroed, so that the edge and corner pads, which no update reads, hold a defined value too.
  Field *field = AllocateZeroedOrReport<Field>(padded);

  LoadCells(code, field, Nx, Ny, Nz);
  SetNeighbourCodes(code, Nx, Ny, Nz);
  SetPads(field, Nx, Ny, Nz);
  RelaxSweeps3D<kRedBlack>(code, field, Nx, Ny, Nz, count);
  HandBackCells(code, field, Nx, Ny, Nz);
  ElectrodeFluxes(code, field, Nx, Ny, Nz, low, high);

  std::free(field);
  std::free(code);
}
