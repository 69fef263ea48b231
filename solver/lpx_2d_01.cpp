// LPX_2D: successive over-relaxation of the discrete Laplace equation on the conducting cells of a
// 2D image between two electrode sides, one build per electrode axis, sweep order and precision.
//
// Layouts: the neighbour code is one byte per cell, cell (y, x) at y * Nx + x; the field holds the
// shifted potential (potential - 0.5) with one pad cell on every side, cell (y, x) at
// (y + 1) * (Nx + 2) + (x + 1). Electrode pads hold the electrode's shifted potential times its link
// weight 2, so the boundary enters the same update as every inner cell.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imagelib/error.h"
#include "imagelib/numeric.h"
#include "imagelib/variant.h"
#include "solver/lpx_2d.h"
#include "solver/sweep_2d.h"

template <typename T>
static T *Allocate(std::size_t count) {
  void *block = count <= SIZE_MAX / sizeof(T) ? std::malloc(count * sizeof(T)) : nullptr;
  if (block == nullptr) Error("memory allocation error.");
  return static_cast<T *>(block);
}

// Conducting cells get code 1 and their shifted potential; the others code 0 and field 0.
static void LoadCells(signed char *code, Field *field, std::ptrdiff_t width, std::ptrdiff_t height) {
  const std::ptrdiff_t stride = width + 2;
  for (std::ptrdiff_t y = 0; y < height; ++y)
    for (std::ptrdiff_t x = 0; x < width; ++x) {
      int mask = 0;
      double v = 0;
      Get_2D(&mask, &v);
      const bool conducting = mask != 0;
      code[y * width + x] = conducting ? 1 : 0;
      field[(y + 1) * stride + (x + 1)] =
          conducting ? static_cast<Field>(static_cast<long double>(v) - 0.5L) : Field(0);
    }
}

// Code = 1 + link weights: 1 per conducting face neighbour, 2 per side towards an electrode.
// Coding in place is safe: a neighbour counts when its code is not 0, before or after coding.
static void CodeCells(signed char *code, std::ptrdiff_t width, std::ptrdiff_t height) {
  const int edgeX = kAxis == AxisX ? 2 : 0;
  const int edgeY = kAxis == AxisY ? 2 : 0;
  for (std::ptrdiff_t y = 0; y < height; ++y)
    for (std::ptrdiff_t x = 0; x < width; ++x) {
      signed char *c = code + y * width + x;
      if (*c != 1) continue;
      int links = 0;
      links += y > 0 ? (c[-width] != 0) : edgeY;
      links += y < height - 1 ? (c[width] != 0) : edgeY;
      links += x > 0 ? (c[-1] != 0) : edgeX;
      links += x < width - 1 ? (c[1] != 0) : edgeX;
      *c = static_cast<signed char>(1 + links);
    }
}

// Pads across the electrode sides hold -1 (low) and +1 (high), across the other sides 0. The corners
// are never read; they are cleared only so that no pad is left undefined.
static void SetPads(Field *field, std::ptrdiff_t width, std::ptrdiff_t height) {
  const std::ptrdiff_t stride = width + 2;
  const Field lowX = kAxis == AxisX ? Field(-1) : Field(0), highX = kAxis == AxisX ? Field(1) : Field(0);
  const Field lowY = kAxis == AxisY ? Field(-1) : Field(0), highY = kAxis == AxisY ? Field(1) : Field(0);
  for (std::ptrdiff_t y = 1; y <= height; ++y) {
    field[y * stride] = lowX;
    field[y * stride + width + 1] = highX;
  }
  for (std::ptrdiff_t x = 1; x <= width; ++x) {
    field[x] = lowY;
    field[(height + 1) * stride + x] = highY;
  }
  field[0] = field[width + 1] = field[(height + 1) * stride] = field[(height + 1) * stride + width + 1] = Field(0);
}

// Every cell goes back in row-major order; only cells with a link (code 2 or more) count as relaxed.
static void HandBack(const signed char *code, const Field *field, std::ptrdiff_t width, std::ptrdiff_t height) {
  const std::ptrdiff_t stride = width + 2;
  for (std::ptrdiff_t y = 0; y < height; ++y)
    for (std::ptrdiff_t x = 0; x < width; ++x)
      Put_2D(code[y * width + x] > 1,
             static_cast<double>(static_cast<long double>(field[(y + 1) * stride + (x + 1)]) + 0.5L));
}

// Potential drops across the half cell to each electrode, summed over the conducting cells of the
// first and last layer and divided by the drop a fully conducting linear ramp would give.
static void Fluxes(const signed char *code, const Field *field, std::ptrdiff_t width, std::ptrdiff_t height,
                   double *low, double *high) {
  const std::ptrdiff_t stride = width + 2;
  // Along the layer: step between neighbouring cells, and offset from the first to the last layer.
  const std::ptrdiff_t along = kAxis == AxisX ? height : width;
  const std::ptrdiff_t codeStep = kAxis == AxisX ? width : 1, fieldStep = kAxis == AxisX ? stride : 1;
  const std::ptrdiff_t codeLast = kAxis == AxisX ? width - 1 : (height - 1) * width;
  const std::ptrdiff_t fieldLast = kAxis == AxisX ? width - 1 : (height - 1) * stride;
  const std::ptrdiff_t layers = kAxis == AxisX ? width : height;
  long double P = 0, Q = 0;
  for (std::ptrdiff_t i = 0; i < along; ++i) {
    const signed char *c = code + i * codeStep;
    const Field *u = field + stride + 1 + i * fieldStep;
    if (c[0] != 0) P = P + (static_cast<long double>(u[0]) + 0.5L);
    if (c[codeLast] != 0) Q = Q + (0.5L - static_cast<long double>(u[fieldLast]));
  }
  const long double norm = (0.5L * static_cast<long double>(along)) / static_cast<long double>(layers);
  *low = static_cast<double>(P / norm);
  *high = static_cast<double>(Q / norm);
}

void LPX_2D(int Nx, int Ny, std::uint32_t count, double *low, double *high) {
  const std::ptrdiff_t width = Nx, height = Ny;
  signed char *code = Allocate<signed char>(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  Field *field = Allocate<Field>(static_cast<std::size_t>(width + 2) * static_cast<std::size_t>(height + 2));
  LoadCells(code, field, width, height);
  CodeCells(code, width, height);
  SetPads(field, width, height);
  RelaxSweeps2D<kRedBlack>(code, field, Nx, Ny, count);
  HandBack(code, field, width, height);
  Fluxes(code, field, width, height, low, high);
  std::free(field);
  std::free(code);
}
