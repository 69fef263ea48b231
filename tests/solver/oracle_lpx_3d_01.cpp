// Reference 3D relaxation kernel for the tests: the algorithm written out plainly, with the slice
// and row pointer arrays that make index -1 addressable, loops in their order and every
// expression spelled term by term. The shipped kernel must agree with it bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imagelib/error.h"
#include "imagelib/numeric.h"
#include "imagelib/variant.h"
#include "solver/lpx_3d.h"
#include "tests/solver/oracle_kernels.h"

// Loads a volume through Get_3D, turns its conducting cells into link codes, relaxes the linked
// ones in place, writes everything back through Put_3D and derives the flux at both electrodes.
// The sweeps use the reciprocals in this table, indexed by code, and a field padded by one cell on
// each side so that boundary cells need no special case. Codes and pads are therefore filled after
// loading and before sweeping. The pointers c and f are shared with Update and are valid just for
// the duration of one call.
static const Field R[11] = {
    0,
    0,
    static_cast<Field>(1.0L / 1),
    static_cast<Field>(1.0L / 2),
    static_cast<Field>(1.0L / 3),
    static_cast<Field>(1.0L / 4),
    static_cast<Field>(1.0L / 5),
    static_cast<Field>(1.0L / 6),
    static_cast<Field>(1.0L / 7),
    static_cast<Field>(1.0L / 8),
    static_cast<Field>(1.0L / 9),
};

static void *Allocate(std::size_t bytes) {
  void *p = std::malloc(bytes);
  if (!p) Error("memory allocation error.");
  return p;
}

static signed char ***c;  // c[z][y][x]
static Field ***f;        // f[z][y][x], -1 <= index <= N

// Requires a code of at least 2, since the first two entries of R are 0 and would drop the
// neighbour term. The result goes straight into f, so cells visited later in the same sweep
// already see it.
static void Update(int z, int y, int x) {
  // The first cast makes the whole chain long double. The parentheses fix the order z - 1, y - 1,
  // x - 1, x + 1, y + 1, z + 1, on which the last bits of the result depend.
  const long double sum =
      (((((static_cast<long double>(f[z - 1][y][x]) + f[z][y - 1][x]) + f[z][y][x - 1]) +
         f[z][y][x + 1]) +
        f[z][y + 1][x]) +
       f[z + 1][y][x]);
  f[z][y][x] = static_cast<Field>((static_cast<long double>(-0.5f) * f[z][y][x]) +
                                  ((sum * 1.5f) * R[c[z][y][x]]));
}

void OracleLPX_3D(int Nx, int Ny, int Nz, std::uint32_t count, double *low, double *high) {
  const std::size_t nx = Nx, ny = Ny, nz = Nz;

  // 1. Allocate.
  signed char ***cs = static_cast<signed char ***>(Allocate(nz * sizeof(signed char **)));
  signed char **cr = static_cast<signed char **>(Allocate(nz * ny * sizeof(signed char *)));
  signed char *cb = static_cast<signed char *>(Allocate(nx * ny * nz));
  Field ***fs = static_cast<Field ***>(Allocate((nz + 2) * sizeof(Field **)));
  Field **fr = static_cast<Field **>(Allocate((ny + 2) * (nz + 2) * sizeof(Field *)));
  Field *fb = static_cast<Field *>(Allocate((nx + 2) * (ny + 2) * (nz + 2) * sizeof(Field)));

  // 2. Pointers.
  for (std::size_t k = 0; k < nz; k++) {
    cs[k] = cr + k * ny;
    for (std::size_t j = 0; j < ny; j++) cr[k * ny + j] = cb + (k * ny + j) * nx;
  }
  for (std::size_t k = 0; k < nz + 2; k++) {
    // The + 1 here skips row -1, the one on the cell pointers skips column -1, and f = fs + 1
    // skips slice -1, so f[-1][-1][-1] is fb[0]. With nx = 3 and ny = 4, f[0][0][0] is fb[(6 + 1)
    // * 5 + 1] = fb[36].
    fs[k] = fr + k * (ny + 2) + 1;
    for (std::size_t j = 0; j < ny + 2; j++)
      fr[k * (ny + 2) + j] = fb + (k * (ny + 2) + j) * (nx + 2) + 1;
  }
  c = cs;
  f = fs + 1;

  // 3. Loading pass.
  for (int z = 0; z < Nz; z++)
    for (int y = 0; y < Ny; y++)
      for (int x = 0; x < Nx; x++) {
        int m;
        double v;
        // Cells arrive with x running fastest, then y, then z, and the write-back pass returns
        // them in the same order.
        Get_3D(&m, &v);
        if (m != 0) {
          c[z][y][x] = 1;
          f[z][y][x] = static_cast<Field>(static_cast<long double>(v) - 0.5f);
        } else {
          c[z][y][x] = 0;
          f[z][y][x] = 0;
        }
      }

  // 4. Neighbour codes.
  const int wz = kAxis == AxisZ ? 2 : 0;
  const int wy = kAxis == AxisY ? 2 : 0;
  const int wx = kAxis == AxisX ? 2 : 0;
  for (int z = 0; z < Nz; z++)
    for (int y = 0; y < Ny; y++)
      for (int x = 0; x < Nx; x++)
        if (c[z][y][x] == 1) {
          // In a volume one layer thick along the axis, a cell with four conducting side
          // neighbours gets 1 + 2 + 2 + 4 = 9, and R[9] is 1/8. A conducting cell with no links
          // stays at 1 and is skipped by the sweeps.
          int w = 1;
          w += z > 0 ? (c[z - 1][y][x] != 0) : wz;
          w += y > 0 ? (c[z][y - 1][x] != 0) : wy;
          w += x > 0 ? (c[z][y][x - 1] != 0) : wx;
          w += x < Nx - 1 ? (c[z][y][x + 1] != 0) : wx;
          w += y < Ny - 1 ? (c[z][y + 1][x] != 0) : wy;
          w += z < Nz - 1 ? (c[z + 1][y][x] != 0) : wz;
          c[z][y][x] = static_cast<signed char>(w);
        }

  // 5. Pads.
  for (int y = 0; y < Ny; y++)
    for (int x = 0; x < Nx; x++) {
      // The three face loops write separate pads, so their order is free. An electrode pad is -1
      // or +1, twice the shifted potential of -0.5 or 0.5, to go with its weight of 2. The edges
      // and corners of the padding are left unset because Update moves along one axis at a time.
      f[-1][y][x] = kAxis == AxisZ ? -1.0 : 0.0;
      f[Nz][y][x] = kAxis == AxisZ ? +1.0 : 0.0;
    }
  for (int z = 0; z < Nz; z++)
    for (int x = 0; x < Nx; x++) {
      f[z][-1][x] = kAxis == AxisY ? -1.0 : 0.0;
      f[z][Ny][x] = kAxis == AxisY ? +1.0 : 0.0;
    }
  for (int z = 0; z < Nz; z++)
    for (int y = 0; y < Ny; y++) {
      f[z][y][-1] = kAxis == AxisX ? -1.0 : 0.0;
      f[z][y][Nx] = kAxis == AxisX ? +1.0 : 0.0;
    }

  // 6, 7. Sweeps; a count of 0 runs none.
  if (count != 0) do {
      if (kRedBlack) {
        // The first four starts have an even coordinate sum and the last four an odd one. Each
        // update reads just cells of the opposite parity, so the order of passes within a half
        // does not change the result.
        static const int start[8][3] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 1, 0},
                                        {0, 0, 1}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}};
        for (int pass = 0; pass < 8; pass++)
          for (int z = start[pass][0]; z < Nz; z += 2)
            for (int y = start[pass][1]; y < Ny; y += 2)
              for (int x = start[pass][2]; x < Nx; x += 2)
                if (c[z][y][x] >= 2) Update(z, y, x);
      } else {
        for (int z = 0; z < Nz; z++)
          for (int y = 0; y < Ny; y++)
            for (int x = 0; x < Nx; x++)
              if (c[z][y][x] >= 2) Update(z, y, x);
      }
      // The outer test on count keeps this unsigned decrement from wrapping when no sweeps are
      // asked for.
      count--;
    } while (count != 0);

  // 8. Write-back pass.
  for (int z = 0; z < Nz; z++)
    for (int y = 0; y < Ny; y++)
      for (int x = 0; x < Nx; x++)
        Put_3D(c[z][y][x] > 1 ? 1 : 0,
               static_cast<double>(0.5f + static_cast<long double>(f[z][y][x])));

  // 9. Fluxes.
  long double P = 0, Q = 0;
  if (kAxis == AxisZ) {
    for (int y = 0; y < Ny; y++)
      for (int x = 0; x < Nx; x++) {
        if (c[0][y][x] != 0) P = P + (0.5f + static_cast<long double>(f[0][y][x]));
        if (c[Nz - 1][y][x] != 0) Q = Q + (0.5f - static_cast<long double>(f[Nz - 1][y][x]));
      }
  } else if (kAxis == AxisY) {
    // Here x is the outer loop and z the inner one. The order of additions can change the last
    // bits of P and Q, so it is part of the result.
    for (int x = 0; x < Nx; x++)
      for (int z = 0; z < Nz; z++) {
        if (c[z][0][x] != 0) P = P + (0.5f + static_cast<long double>(f[z][0][x]));
        if (c[z][Ny - 1][x] != 0) Q = Q + (0.5f - static_cast<long double>(f[z][Ny - 1][x]));
      }
  } else {
    for (int z = 0; z < Nz; z++)
      for (int y = 0; y < Ny; y++) {
        if (c[z][y][0] != 0) P = P + (0.5f + static_cast<long double>(f[z][y][0]));
        if (c[z][y][Nx - 1] != 0) Q = Q + (0.5f - static_cast<long double>(f[z][y][Nx - 1]));
      }
  }

  // 10. Flux norm.
  long double norm;
  // The norm is half the electrode area divided by the length along the axis, which makes a full
  // volume with a linear profile come out as 1. Starting from a long double keeps the product of
  // the sizes out of int arithmetic.
  if (kAxis == AxisZ)
    norm = static_cast<long double>(0.5f) * Nx * Ny / Nz;
  else if (kAxis == AxisY)
    norm = static_cast<long double>(0.5f) * Nz * Nx / Ny;
  else
    norm = static_cast<long double>(0.5f) * Ny * Nz / Nx;
  *low = static_cast<double>(P / norm);
  *high = static_cast<double>(Q / norm);

  // 11. Free.
  std::free(fb);
  std::free(fr);
  // fs is the pointer that was allocated; f is one past it and cannot be passed to free.
  std::free(fs);
  std::free(cb);
  std::free(cr);
  std::free(cs);
}
