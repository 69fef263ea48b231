// lpx_3d: relaxes a potential slice stack on a mask slice stack and stores the new potential.
// The frame streams: the kernel pulls every cell through Get_3D, which holds one mask slice and
// one old slice at a time, and pushes every cell back through Put_3D, which reads the old slice
// again, overwrites it with the new samples and stores it under the old slice's name. The output
// stack is one store: no old slice is replaced before the last new one is complete, so an old
// slice read again is still the one the run began with, even in place.
#include <cstdint>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "imagelib/stack_slice.h"
#include "solver/lpx_3d.h"
#include "solver/lpx_frame.h"

static CellCursor Cursor;
static int Nx, Ny, Nz;       // volume size, from the mask stack
static char **mask, **data;  // slice lists of the mask and of the old potential
static RowWiseImage M, D;    // current mask slice; current old slice, overwritten in the write-back
static std::uint16_t C;      // full-scale value 2^BPS - 1
static int BPS;              // largest bits per sample over the old slices, also the output's
static const char *dir;      // the newData operand

static void FreeSlice(RowWiseImage *rows) {
  FreeRowWiseImage(*rows, Ny);
  *rows = nullptr;
}

void Get_3D(int *m, double *v) {
  if (StepCursor(&Cursor, Nx, Ny, Nz)) {
    M = ReadStackSlice(mask[Cursor.z], Nx, Ny);  // checked before the old slice
    D = ReadStackSlice(data[Cursor.z], Nx, Ny);
  }
  HandOverCell(M[Cursor.y][Cursor.x], D[Cursor.y][Cursor.x], C, m, v);
  if (AtLastCellOfSlice(Cursor, Nx, Ny)) {
    FreeSlice(&D);
    FreeSlice(&M);
    // Everything is loaded and the sweeps come next: an output that cannot be stored ends the run
    // now, with the message its store would give, not after them.
    if (Cursor.z == Nz - 1) BeginStackStore(dir, Nz, SlicePath);
  }
}

void Put_3D(int flag, double v) {
  // Read again rather than kept: the frame holds one slice, and the old file is still the one
  // loaded, since the stack's slices take their names only at the commit.
  if (StepCursor(&Cursor, Nx, Ny, Nz)) D = ReadStackSlice(data[Cursor.z], Nx, Ny);
  TakeBackCell(flag, v, C, &D[Cursor.y][Cursor.x]);
  if (AtLastCellOfSlice(Cursor, Nx, Ny)) {
    StoreImageFile(SlicePath(Cursor.z), Nx, Ny, BPS, D, nullptr);
    FreeSlice(&D);
  }
}

int main(int argc, char **argv) {
  if (argc != 5) Error("usage : lpx_3d mask oldData iteration newData");
  // From the start, so that no other run stores into it while this one reads its old slices there.
  dir = argv[4];
  HoldOutputDirectory(dir);
  mask = CheckSliceImages(argv[1], "-", &Nx, &Ny, &Nz, nullptr);
  int width, height, slices;
  data = CheckSliceImages(argv[2], "-", &width, &height, &slices, &BPS);
  if (width != Nx || height != Ny || slices != Nz) Error("pixel number not match.");
  const std::uint32_t count = ReadSweepCount(argv[3]);
  C = static_cast<std::uint16_t>((1u << BPS) - 1);
  // Output slice k goes into the newData directory under old slice k's file name.
  UseReferenceNaming(dir, data, argv[2]);
  KeepFiles(mask, Nz);

  double low, high;
  // So that the loading pass, like the write-back pass after it, begins by entering slice 0.
  Cursor = LastCell(Nx, Ny, Nz);
  LPX_3D(Nx, Ny, Nz, count, &low, &high);  // every output slice is complete when it returns
  // The result line goes out before the new stack takes its names: a line that standard output
  // did not take fails the run with nothing stored.
  PrintResultLine(low, high);
  CheckStandardOutput();
  CommitStackStore();
  return 0;
}
