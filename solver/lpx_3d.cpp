// lpx_3d: relaxes a potential slice stack on a mask slice stack and stores the new potential.
// The frame streams: the kernel pulls every cell through Get_3D, which holds one mask slice and
// one old slice at a time, and pushes every cell back through Put_3D, which reads the old slice
// again, overwrites it with the new samples and stores it under the old slice's name. The output
// stack is one store: no old slice is replaced before the last new one is complete, so an old
// slice read again is still the one the run began with, even in place.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "solver/lpx_3d.h"
#include "solver/lpx_frame.h"

// Cell cursor: column, row and slice of the cell handed over last. It counts calls; the kernel
// passes no coordinates. It starts past the end, so the first call of each pass lands on (0, 0, 0).
static int x, y, z;
static int Nx, Ny, Nz;       // volume size, from the mask stack
static char **mask, **data;  // slice lists of the mask and of the old potential
static SampleRows M, D;      // current mask slice; current old slice, overwritten in the write-back
static std::uint16_t C;      // full-scale value 2^BPS - 1
static int BPS;              // largest bits per sample over the old slices, also the output's
static const char *dir;      // the newData operand

// Every slice must have the stack's largest width and height, which the listing does not check.
static void ReadSlice(const char *path, SampleRows *rows) {
  int width, height;
  ReadImageFile(path, &width, &height, nullptr, rows, nullptr);
  if (width != Nx || height != Ny) Error("pixel number not match.");
}

static void FreeSlice(SampleRows *rows) {
  for (int row = 0; row < Ny; ++row) std::free((*rows)[row]);
  std::free(*rows);
  *rows = nullptr;
}

// Moves the cursor one cell on, column fastest, then row, then slice, wrapping to (0, 0, 0) after
// the last cell; true when it enters a slice. The comparisons stand against N - 1, so that a size
// of 2^31 - 1 cannot overflow.
static bool StepCursor() {
  if (x < Nx - 1) {
    ++x;
    return false;
  }
  x = 0;
  if (y < Ny - 1) {
    ++y;
    return false;
  }
  y = 0;
  z = z < Nz - 1 ? z + 1 : 0;
  return true;
}

static bool AtLastCellOfSlice() { return y == Ny - 1 && x == Nx - 1; }

static void StoreSlice() { StoreImageFile(SlicePath(z), Nx, Ny, BPS, D, nullptr); }

void Get_3D(int *m, double *v) {
  if (StepCursor()) {
    ReadSlice(mask[z], &M);  // the mask slice is checked before the old slice
    ReadSlice(data[z], &D);
  }
  HandOverCell(M[y][x], D[y][x], C, m, v);
  if (AtLastCellOfSlice()) {
    FreeSlice(&D);
    FreeSlice(&M);
    // Everything is loaded and the sweeps come next: an output that cannot be stored ends the run
    // now, with the message its store would give, not after them.
    if (z == Nz - 1) BeginStackStore(dir, Nz, SlicePath);
  }
}

void Put_3D(int flag, double v) {
  // Read again rather than kept: the frame holds one slice, and the old file is still the one
  // loaded, since the stack's slices take their names only at the commit.
  if (StepCursor()) ReadSlice(data[z], &D);
  TakeBackCell(flag, v, C, &D[y][x]);
  if (AtLastCellOfSlice()) {
    StoreSlice();
    FreeSlice(&D);
  }
}

int main(int argc, char **argv) {
  if (argc != 5) Error("usage : lpx_3d mask oldData iteration newData");
  // From the start, so that no other run stores into it while this one reads its old slices there.
  dir = argv[4];
  HoldOutputDirectory(dir);
  mask = CheckSliceImages(argv[1], "-", &Nx, &Ny, &Nz, nullptr);
  data = CheckSliceImages(argv[2], "-", &x, &y, &z, &BPS);
  if (x != Nx || y != Ny || z != Nz) Error("pixel number not match.");
  const std::uint32_t count = ReadSweepCount(argv[3]);
  C = static_cast<std::uint16_t>((1u << BPS) - 1);
  // Output slice k goes into the newData directory under old slice k's file name.
  UseReferenceNaming(dir, data, static_cast<int>(std::strlen(argv[2]) + 1));
  KeepFiles(mask, Nz);

  double low, high;
  LPX_3D(Nx, Ny, Nz, count, &low, &high);  // every output slice is complete when it returns
  CommitStackStore();
  PrintResultLine(low, high);
  CheckStandardOutput();
  return 0;
}
