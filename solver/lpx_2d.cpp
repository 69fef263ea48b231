// lpx_2d: relaxes a stored 2D potential on a 2D mask and stores the new potential.
// Both images stay in memory: the kernel pulls every cell through Get_2D and pushes it back
// through Put_2D, which overwrites the old potential's samples in place before main stores them.
#include <cstdint>

#include "imagelib/error.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "solver/lpx_2d.h"
#include "solver/lpx_frame.h"

// Cell cursor: column and row of the cell handed over last. It counts calls; the kernel passes
// no coordinates. It starts past the end, so the first call of each pass lands on (0, 0).
static int x, y;
static int Nx, Ny;          // image size, from the mask
static SampleRows M, D;     // mask; old potential, overwritten in the write-back
static std::uint16_t C;     // full-scale value 2^BPS - 1
static int BPS;             // bits per sample of the old potential, also the output's
static const char *Output;  // the newData operand

// Moves the cursor one cell on, column fastest, wrapping to (0, 0) after the last cell. The
// comparisons stand against N - 1, so that a size of 2^31 - 1 cannot overflow.
static void StepCursor() {
  if (x < Nx - 1) {
    ++x;
    return;
  }
  x = 0;
  y = y < Ny - 1 ? y + 1 : 0;
}

static bool AtLastCell() { return y == Ny - 1 && x == Nx - 1; }

void Get_2D(int *m, double *v) {
  StepCursor();
  HandOverCell(M[y][x], D[y][x], C, m, v);
  // Everything is loaded and the sweeps come next: an output that cannot be stored ends the run
  // now, with the message its store would give, not after them.
  if (AtLastCell()) CheckImageStorable(Output);
}

void Put_2D(int flag, double v) {
  StepCursor();
  TakeBackCell(flag, v, C, &D[y][x]);
}

int main(int argc, char **argv) {
  if (argc != 5) Error("usage : lpx_2d mask oldData iteration newData");
  ReadImageFile(argv[1], &Nx, &Ny, nullptr, &M, nullptr);
  ReadImageFile(argv[2], &x, &y, &BPS, &D, nullptr);
  if (x != Nx || y != Ny) Error("pixel number not match.");
  // Both images are read before the count, so a bad image is reported before a bad count.
  const std::uint32_t count = ReadSweepCount(argv[3]);
  C = static_cast<std::uint16_t>((1u << BPS) - 1);
  Output = argv[4];
  KeepFiles(argv + 1, 1);

  double low, high;
  LPX_2D(Nx, Ny, count, &low, &high);  // every cell is back in D when it returns
  StoreImageFile(Output, Nx, Ny, BPS, D, nullptr);
  PrintResultLine(low, high);
  CheckStandardOutput();
  return 0;
}
