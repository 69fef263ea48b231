// Literal transcription of the relaxation sweeps: the strided passes in their stated order, a
// test of the code per cell, the update written out. Nothing clever: it is the oracle the fast
// sweeps are held to, and the baseline the benchmark measures them against.
#pragma once

#include <cstddef>
#include <cstdint>

namespace literal {

template <class Field>
struct Table {
  // Nearest values of 1 / (k - 1), written as decimals so the table does not share its
  // derivation with the production one.
  static constexpr Field R2[8] = {0,
                                  0,
                                  Field(1.0L),
                                  Field(0.5L),
                                  Field(0.333333333333333333333333L),
                                  Field(0.25L),
                                  Field(0.2L),
                                  Field(0.166666666666666666666667L)};
  static constexpr Field R3[10] = {0,
                                   0,
                                   Field(1.0L),
                                   Field(0.5L),
                                   Field(0.333333333333333333333333L),
                                   Field(0.25L),
                                   Field(0.2L),
                                   Field(0.166666666666666666666667L),
                                   Field(0.142857142857142857142857L),
                                   Field(0.125L)};
};

template <bool RedBlack, class Field>
void Sweeps2D(const signed char *code, Field *field, int Nx, int Ny, std::uint32_t count) {
  const std::ptrdiff_t W = static_cast<std::ptrdiff_t>(Nx) + 2;
  auto F = [&](int y, int x) -> Field & { return field[(y + 1) * W + (x + 1)]; };
  auto update = [&](int y, int x) {
    const signed char k = code[static_cast<std::ptrdiff_t>(y) * Nx + x];
    if (k >= 2) {
      long double u = F(y, x);
      long double s = (long double)F(y - 1, x) + (long double)F(y, x - 1);
      s = s + (long double)F(y, x + 1);
      s = s + (long double)F(y + 1, x);
      long double v =
          ((long double)(-0.5f) * u) + ((s * (long double)1.5f) * (long double)Table<Field>::R2[k]);
      F(y, x) = (Field)v;
    }
  };
  static const int pass[4][2] = {{0, 0}, {1, 1}, {0, 1}, {1, 0}};  // start row, start column
  for (std::uint32_t n = 0; n < count; ++n) {
    if (RedBlack) {
      for (int p = 0; p < 4; ++p)
        for (int y = pass[p][0]; y < Ny; y += 2)
          for (int x = pass[p][1]; x < Nx; x += 2) update(y, x);
    } else {
      for (int y = 0; y < Ny; ++y)
        for (int x = 0; x < Nx; ++x) update(y, x);
    }
  }
}

template <bool RedBlack, class Field>
void Sweeps3D(const signed char *code, Field *field, int Nx, int Ny, int Nz, std::uint32_t count) {
  const std::ptrdiff_t W = static_cast<std::ptrdiff_t>(Nx) + 2;
  const std::ptrdiff_t H = static_cast<std::ptrdiff_t>(Ny) + 2;
  auto F = [&](int z, int y, int x) -> Field & {
    return field[((z + 1) * H + (y + 1)) * W + (x + 1)];
  };
  auto update = [&](int z, int y, int x) {
    const signed char k = code[(static_cast<std::ptrdiff_t>(z) * Ny + y) * Nx + x];
    if (k >= 2) {
      long double u = F(z, y, x);
      long double s = (long double)F(z - 1, y, x) + (long double)F(z, y - 1, x);
      s = s + (long double)F(z, y, x - 1);
      s = s + (long double)F(z, y, x + 1);
      s = s + (long double)F(z, y + 1, x);
      s = s + (long double)F(z + 1, y, x);
      long double v =
          ((long double)(-0.5f) * u) + ((s * (long double)1.5f) * (long double)Table<Field>::R3[k]);
      F(z, y, x) = (Field)v;
    }
  };
  // start slice, start row, start column of the eight passes: four even, then four odd
  static const int pass[8][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0},
                                 {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
  for (std::uint32_t n = 0; n < count; ++n) {
    if (RedBlack) {
      for (int p = 0; p < 8; ++p)
        for (int z = pass[p][0]; z < Nz; z += 2)
          for (int y = pass[p][1]; y < Ny; y += 2)
            for (int x = pass[p][2]; x < Nx; x += 2) update(z, y, x);
    } else {
      for (int z = 0; z < Nz; ++z)
        for (int y = 0; y < Ny; ++y)
          for (int x = 0; x < Nx; ++x) update(z, y, x);
    }
  }
}

}  // namespace literal
