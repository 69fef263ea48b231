// Random relaxation problems for the sweep tests and the kernel benchmark: a mask of given
// porosity, its neighbour codes for an electrode axis, and a padded field laid out as the kernels
// hold it. Deterministic for a seed on every platform (own generator, no std distributions).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace sweeps_setup {

struct Rng {
  std::uint64_t s;
  std::uint64_t Next() {  // splitmix64
    std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Uniform() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }  // [0, 1)
};

// A problem in the kernels' layout. dims = {Nx, Ny} or {Nx, Ny, Nz}.
template <class Field>
struct Problem {
  std::vector<int> dims;
  std::vector<signed char> code;
  std::vector<Field> field;
  std::size_t relaxed = 0;  // cells with code >= 2
};

// Shifted potential of a conducting cell: mostly ordinary values in [-0.5, 0.5), some tiny ones
// of random exponent so that the rounding of small sums is exercised, an exact 0 now and then.
template <class Field>
Field RandomShifted(Rng &rng) {
  const std::uint64_t kind = rng.Next() % 16;
  const double u = rng.Uniform() - 0.5;
  if (kind == 0) return Field(0);
  if (kind == 1) return static_cast<Field>(std::ldexp(u, -static_cast<int>(rng.Next() % 60)));
  return static_cast<Field>(u);
}

// dims has 2 or 3 sizes; axis 0 = x, 1 = y, 2 = z is the electrode axis. Pad cells facing the
// grid get -1 (low electrode), +1 (high electrode) or 0; edge and corner pads are NaN, so a read
// of one shows up in the result.
template <class Field>
Problem<Field> MakeProblem(std::vector<int> dims, double porosity, int axis, std::uint64_t seed) {
  Rng rng{seed};
  Problem<Field> p;
  p.dims = dims;
  if (dims.size() == 2) dims.push_back(1);
  const int nx = dims[0], ny = dims[1], nz = dims[2];
  const bool three = p.dims.size() == 3;
  const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<unsigned char> mask(cells);
  for (auto &m : mask) m = rng.Uniform() < porosity ? 1 : 0;
  auto at = [&](int z, int y, int x) { return (static_cast<std::size_t>(z) * ny + y) * nx + x; };
  const int n[3] = {nx, ny, nz};
  p.code.assign(cells, 0);
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x) {
        if (!mask[at(z, y, x)]) continue;
        int k = 1;
        for (int a = 0; a < (three ? 3 : 2); ++a)
          for (int d = -1; d <= 1; d += 2) {
            int q[3] = {x, y, z};
            q[a] += d;
            if (q[a] < 0 || q[a] >= n[a])
              k += a == axis ? 2 : 0;
            else
              k += mask[at(q[2], q[1], q[0])];
          }
        p.code[at(z, y, x)] = static_cast<signed char>(k);
        if (k >= 2) ++p.relaxed;
      }
  const std::size_t W = nx + 2, H = ny + 2, D = three ? nz + 2 : 1;
  p.field.assign(W * H * D, std::numeric_limits<Field>::quiet_NaN());
  const int off = three ? 1 : 0;
  auto F = [&](int z, int y, int x) -> Field & {
    return p.field[((static_cast<std::size_t>(z + off)) * H + (y + 1)) * W + (x + 1)];
  };
  for (int z = 0; z < nz; ++z)
    for (int y = 0; y < ny; ++y)
      for (int x = 0; x < nx; ++x)
        F(z, y, x) = mask[at(z, y, x)] ? RandomShifted<Field>(rng) : Field(0);
  // Face pads: one coordinate just outside its range, the others inside.
  for (int a = 0; a < (three ? 3 : 2); ++a) {
    const Field low = a == axis ? Field(-1) : Field(0);
    const Field high = a == axis ? Field(1) : Field(0);
    for (int z = 0; z < nz; ++z)
      for (int y = 0; y < ny; ++y)
        for (int x = 0; x < nx; ++x) {
          const int c[3] = {x, y, z};
          if (c[a] != 0 && c[a] != n[a] - 1) continue;
          int q[3] = {x, y, z};
          if (c[a] == 0) {
            q[a] = -1;
            F(q[2], q[1], q[0]) = low;
          }
          q[a] = c[a];
          if (c[a] == n[a] - 1) {
            q[a] = n[a];
            F(q[2], q[1], q[0]) = high;
          }
        }
  }
  return p;
}

// Index of the first element of two fields that differs bitwise, or -1.
template <class Field>
long FirstDifference(const std::vector<Field> &a, const std::vector<Field> &b) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::memcmp(&a[i], &b[i], sizeof(Field)) != 0) return static_cast<long>(i);
  return -1;
}

// FNV-1a over the bytes of the field.
template <class Field>
std::uint64_t FieldHash(const std::vector<Field> &field) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  const auto *b = reinterpret_cast<const unsigned char *>(field.data());
  for (std::size_t i = 0; i < field.size() * sizeof(Field); ++i) h = (h ^ b[i]) * 0x100000001B3ull;
  return h;
}

}  // namespace sweeps_setup
