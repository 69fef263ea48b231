// lpx_2d: relaxes a stored 2D potential on a 2D mask and stores the new potential.
// Both images stay in memory: the kernel pulls every cell through Get_2D and pushes it back
// through Put_2D, which overwrites the old potential's samples in place before main stores them.
#include <cstdint>

#include "imagelib/error.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "solver/lpx_2d.h"
#include "solver/lpx_frame.h"

static CellCursor Cursor;   // z stays 0
static int Nx, Ny;          // image size, from the mask
static RowWiseImage M, D;   // mask; old potential, overwritten in the write-back
static std::uint16_t C;     // full-scale value 2^BPS - 1
static int BPS;             // bits per sample of the old potential, also the output's
static const char *Output;  // the newData operand

void Get_2D(int *m, double *v) {
  StepCursor(&Cursor, Nx, Ny, 1);
  HandOverCell(M[Cursor.y][Cursor.x], D[Cursor.y][Cursor.x], C, m, v);
  // Everything is loaded and the sweeps come next: an output that cannot be stored ends the run
  // now, with the message its store would give, not after them.
  if (AtLastCellOfSlice(Cursor, Nx, Ny)) CheckImageStorable(Output);
}

void Put_2D(int flag, double v) {
  StepCursor(&Cursor, Nx, Ny, 1);
  TakeBackCell(flag, v, C, &D[Cursor.y][Cursor.x]);
}

int main(int argc, char **argv) {
  if (argc != 5) Error("usage : lpx_2d mask oldData iteration newData");
  ReadImageFile(argv[1], &Nx, &Ny, nullptr, &M, nullptr);
  int width, height;
  ReadImageFile(argv[2], &width, &height, &BPS, &D, nullptr);
  if (width != Nx || height != Ny) Error("pixel number not match.");
  // Both images are read before the count, so a bad image is reported before a bad count.
  const std::uint32_t count = ReadSweepCount(argv[3]);
  C = static_cast<std::uint16_t>((1u << BPS) - 1);
  Output = argv[4];
  KeepFiles(argv + 1, 1);

  double low, high;
  // So that the loading pass, like the write-back pass after it, begins on the first cell.
  Cursor = LastCell(Nx, Ny, 1);
  LPX_2D(Nx, Ny, count, &low, &high);  // every cell is back in D when it returns
  // The result line goes out once the image is written and before it takes its name: a line that
  // standard output did not take fails the run with nothing stored.
  DeferSingleCommit();
  StoreImageFile(Output, Nx, Ny, BPS, D, nullptr);
  PrintResultLine(low, high);
  CheckStandardOutput();
  CommitSingleStore();
  return 0;
}
