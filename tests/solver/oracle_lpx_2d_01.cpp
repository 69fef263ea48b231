// Reference kernel for the differential tests: the 2D relaxation kernel written out plainly, step
// by step, with row-pointer arrays and the loops in their defined order. It favours being obviously
// right over being fast; the production kernel must agree with it bit for bit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imagelib/error.h"
#include "imagelib/numeric.h"
#include "imagelib/variant.h"
#include "solver/lpx_2d.h"
#include "tests/solver/oracle_kernels.h"

// Reads Nx by Ny cells through Get_2D, relaxes them in place count times between two electrodes,
// hands them back through Put_2D and reports a normalised flux at each electrode. Values are held
// shifted by -0.5, which puts the electrodes at -0.5 and 0.5. The code array decides which cells
// are relaxed and by what divisor; it and the pads must be complete before the first sweep. Update
// reaches both arrays through file-scope pointers that a call sets up and frees, so calls must not
// overlap.
static const float half = 0.5f, minusHalf = -0.5f, overRelax = 1.5f;
// R[w] is 1 / (w - 1) for w from 2 on, because a code counts 1 for the cell itself on top of its
// link weights. The highest code is 7, in an image one layer thick along the axis: 1 + 2 + 2 + 1 +
// 1.
static const Field R[8] = {0,
                           0,
                           Field(1) / Field(1),
                           Field(1) / Field(2),
                           Field(1) / Field(3),
                           Field(1) / Field(4),
                           Field(1) / Field(5),
                           Field(1) / Field(6)};

// 0 marks a non-conducting cell, 1 a conducting cell without links, and 2 or more a cell that the
// sweeps relax.
static signed char **code;  // code[j][i]
static Field **f;           // f[j][i], -1 <= index <= N

// Gives -0.5 * old + 1.5 * (neighbour sum / link weight), which is over-relaxation by a factor of
// 1.5. Non-conducting neighbours hold 0, so they add nothing to the sum, just as they add nothing
// to the weight. The sum runs up, left, right, down; another order could round differently and
// break bit equality.
static void Update(int j, int i) {
  long double a = static_cast<long double>(minusHalf) * static_cast<long double>(f[j][i]);
  long double s = static_cast<long double>(f[j - 1][i]) + static_cast<long double>(f[j][i - 1]);
  s = s + static_cast<long double>(f[j][i + 1]);
  s = s + static_cast<long double>(f[j + 1][i]);
  long double b = s * static_cast<long double>(overRelax);
  b = b * static_cast<long double>(R[code[j][i]]);
  f[j][i] = static_cast<Field>(a + b);
}

void OracleLPX_2D(int Nx, int Ny, std::uint32_t count, double *low, double *high) {
  // 1. Allocate: code row pointers, code block, field row pointers, field block.
  code = static_cast<signed char **>(
      std::malloc(sizeof(signed char *) * static_cast<std::size_t>(Ny)));
  if (code == nullptr) Error("memory allocation error.");
  signed char *codeBlock = static_cast<signed char *>(
      std::malloc(static_cast<std::size_t>(Nx) * static_cast<std::size_t>(Ny)));
  if (codeBlock == nullptr) Error("memory allocation error.");
  f = static_cast<Field **>(std::malloc(sizeof(Field *) * (static_cast<std::size_t>(Ny) + 2)));
  if (f == nullptr) Error("memory allocation error.");
  Field *fieldBlock = static_cast<Field *>(std::malloc(
      sizeof(Field) * (static_cast<std::size_t>(Nx) + 2) * (static_cast<std::size_t>(Ny) + 2)));
  if (fieldBlock == nullptr) Error("memory allocation error.");
  for (int j = 0; j < Ny; j++) code[j] = codeBlock + static_cast<std::size_t>(j) * Nx;
  f = f + 1;  // f[-1] .. f[Ny]
  for (int j = -1; j <= Ny; j++)
    f[j] = fieldBlock + static_cast<std::ptrdiff_t>(j + 1) * (Nx + 2) + 1;

  // 2. Load.
  for (int j = 0; j < Ny; j++) {
    for (int i = 0; i < Nx; i++) {
      int m;
      double v;
      Get_2D(&m, &v);
      if (m != 0) {
        code[j][i] = 1;
        f[j][i] = static_cast<Field>(static_cast<long double>(v) - static_cast<long double>(half));
      } else {
        code[j][i] = 0;
        f[j][i] = 0;
      }
    }
  }

  // 3. Neighbour codes.
  for (int j = 0; j < Ny; j++) {
    for (int i = 0; i < Nx; i++) {
      if (code[j][i] != 1) continue;
      // For AxisY, a corner cell at j = 0, i = 0 with conducting neighbours below and to the right
      // gets 1 + 2 + 1 + 0 + 1 = 5, so R gives 1/4. An electrode weighs 2 because it lies half a
      // cell away.
      int w = 1;
      if (j == 0)
        w += kAxis == AxisY ? 2 : 0;
      else
        w += code[j - 1][i] != 0 ? 1 : 0;
      if (j == Ny - 1)
        w += kAxis == AxisY ? 2 : 0;
      else
        w += code[j + 1][i] != 0 ? 1 : 0;
      if (i == 0)
        w += kAxis == AxisX ? 2 : 0;
      else
        w += code[j][i - 1] != 0 ? 1 : 0;
      if (i == Nx - 1)
        w += kAxis == AxisX ? 2 : 0;
      else
        w += code[j][i + 1] != 0 ? 1 : 0;
      // Codes can be replaced during the scan because w is at least 1: later cells test their
      // neighbours just for being nonzero.
      code[j][i] = static_cast<signed char>(w);
    }
  }

  // 4. Pads: the sides parallel to the electrode axis, then the two electrodes.
  if (kAxis == AxisY) {
    for (int j = 0; j < Ny; j++) {
      f[j][-1] = 0;
      f[j][Nx] = 0;
    }
    // The pad holds twice the electrode value, 2 * -0.5 = -1, so that one plain addition in Update
    // matches the weight of 2 in the code. Corner pads stay unset, since no update reads a
    // diagonal neighbour.
    for (int i = 0; i < Nx; i++) f[-1][i] = -1.0;
    for (int i = 0; i < Nx; i++) f[Ny][i] = 1.0;
  } else {
    for (int i = 0; i < Nx; i++) {
      f[-1][i] = 0;
      f[Ny][i] = 0;
    }
    for (int j = 0; j < Ny; j++) f[j][-1] = -1.0;
    for (int j = 0; j < Ny; j++) f[j][Nx] = 1.0;
  }

  // 5-7. Sweeps (a count of 0 runs none).
  for (std::uint32_t n = count; n != 0; n--) {
    if (kRedBlack) {
      // Passes 0 and 1 visit the cells with i + j even, passes 2 and 3 those with i + j odd. A
      // cell's four neighbours all have the other parity, so the second half works from values the
      // first half has finished.
      const int startRow[4] = {0, 1, 0, 1};
      const int startColumn[4] = {0, 1, 1, 0};
      for (int pass = 0; pass < 4; pass++) {
        for (int j = startRow[pass]; j < Ny; j += 2) {
          for (int i = startColumn[pass]; i < Nx; i += 2) {
            if (code[j][i] >= 2) Update(j, i);
          }
        }
      }
    } else {
      for (int j = 0; j < Ny; j++) {
        for (int i = 0; i < Nx; i++) {
          if (code[j][i] >= 2) Update(j, i);
        }
      }
    }
  }

  // 8. Write-back.
  for (int j = 0; j < Ny; j++) {
    for (int i = 0; i < Nx; i++) {
      Put_2D(code[j][i] > 1, static_cast<double>(static_cast<long double>(f[j][i]) +
                                                 static_cast<long double>(half)));
    }
  }

  // 9. Fluxes.
  long double P = 0, Q = 0, norm;
  if (kAxis == AxisY) {
    for (int i = 0; i < Nx; i++) {
      if (code[0][i] != 0)
        P = P + (static_cast<long double>(f[0][i]) + static_cast<long double>(half));
      if (code[Ny - 1][i] != 0)
        Q = Q + (static_cast<long double>(half) - static_cast<long double>(f[Ny - 1][i]));
    }
    // Scales a fully conducting image with a linear profile to 1. With Nx = 4 and Ny = 8, each
    // first-row cell lies 1/16 above the low electrode, P is 4/16, norm is 0.5 * 4 / 8 = 0.25, and
    // P / norm is 1.
    norm = (static_cast<long double>(half) * static_cast<long double>(Nx)) /
           static_cast<long double>(Ny);
  } else {
    for (int j = 0; j < Ny; j++) {
      if (code[j][0] != 0)
        P = P + (static_cast<long double>(f[j][0]) + static_cast<long double>(half));
      if (code[j][Nx - 1] != 0)
        Q = Q + (static_cast<long double>(half) - static_cast<long double>(f[j][Nx - 1]));
    }
    norm = (static_cast<long double>(half) * static_cast<long double>(Ny)) /
           static_cast<long double>(Nx);
  }
  *low = static_cast<double>(P / norm);
  *high = static_cast<double>(Q / norm);

  // 10. Free.
  std::free(fieldBlock);
  std::free(f - 1);
  std::free(codeBlock);
  std::free(code);
}
