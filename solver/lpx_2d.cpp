// lpx_2d: relaxes a stored 2D potential on a 2D mask and stores the result.
// Both images stay in memory; the kernel pulls every cell through Get_2D and pushes it back through
// Put_2D, which overwrites the old potential's samples in place before main stores them.
#include <cstdint>

#include "imagelib/error.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "solver/lpx_2d.h"
#include "solver/lpx_frame.h"

static int Nx, Ny;       // size of the mask, which is the size relaxed
static int x, y;         // old potential's size, then the cell cursor
static SampleRows M;     // mask, as read
static SampleRows D;     // old potential, overwritten by the new one
static std::uint16_t C;  // full-scale sample of the old potential
static const char *Output;  // the newData operand

// The cursor starts at (Nx, Ny), past the last cell, so the first get lands on (0, 0); after the
// last get it stands on the last cell, so the first put lands on (0, 0) again. The comparisons are
// written against Nx - 1 so that a width of 2^31 - 1 cannot overflow.
void Get_2D(int *mask, double *potential) {
  if (x >= Nx - 1) {
    x = 0;
    y = y >= Ny - 1 ? 0 : y + 1;
  } else {
    ++x;
  }
  unsigned m = M[y][x];
  *mask = static_cast<int>(m);
  *potential = m != 0 ? ScaledPotential(D[y][x], C) : 0.0;
  // Everything is loaded and the sweeps come next: an output that cannot be stored ends the run now,
  // not after them.
  if (x == Nx - 1 && y == Ny - 1) CheckImageStorable(Output);
}

void Put_2D(int flag, double potential) {
  if (x == Nx - 1) {
    x = 0;
    y = y == Ny - 1 ? 0 : y + 1;
  } else {
    ++x;
  }
  std::uint16_t &sample = D[y][x];
  if (flag == 0) {
    sample = 0;  // not relaxed: stored as 0 and never counted
    return;
  }
  unsigned s = EncodePotential(potential, C);
  std::int32_t d = static_cast<std::int32_t>(s) - static_cast<std::int32_t>(sample);
  if (d != 0) {
    sample = static_cast<std::uint16_t>(s);
    RecordChange(d);
  }
}

int main(int argc, char **argv) {
  if (argc != 5) Error("usage : lpx_2d mask oldData iteration newData");
  ReadImageFile(argv[1], &Nx, &Ny, nullptr, &M, nullptr);
  int bps = 0;
  ReadImageFile(argv[2], &x, &y, &bps, &D, nullptr);
  if (x != Nx || y != Ny) Error("pixel number not match.");
  // Both images are read before the count, so a bad image is reported before a bad count.
  std::uint32_t count = 0;
  if (!ParseSweepCount(argv[3], &count)) Error("bad relaxation iteration count.");
  C = static_cast<std::uint16_t>((1u << bps) - 1);
  Output = argv[4];
  KeepFiles(argv + 1, 1);
  RefuseKeptFile(Output);
  double low = 0, high = 0;
  LPX_2D(Nx, Ny, count, &low, &high);
  StoreImageFile(Output, Nx, Ny, bps, D, nullptr);
  PrintResultLine(low, high);
  CheckStandardOutput();
  return 0;
}
