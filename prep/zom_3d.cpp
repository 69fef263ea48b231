// zom_3d: resamples a slice stack onto another grid by nearest cell centres. Streams: one old slice
// and one output slice are in memory, and old slices that no output slice samples are never read.
// In place as well: the output stack takes its names only once every slice is complete, so every
// old slice is read from its own file.

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "imagelib/stack_slice.h"
#include "prep/grid.h"

static int oX, oY, oZ, BPS;  // old stack: largest width and height, slice count, largest BPS
static int nX, nY, nZ;
static char **OldList;
static RowWiseImage Held;  // the old slice read last, or none
static int HeldIndex = -1;
static BlockImage Image;
static int *Column, *Row;

// Source slices never decrease along z, so each needed old slice is read exactly once.
static void HoldSlice(int index) {
  if (index == HeldIndex) return;
  if (Held) FreeRowWiseImage(Held, oY);
  Held = ReadStackSlice(OldList[index], oX, oY);
  HeldIndex = index;
}

int main(int argc, char **argv) {
  if (argc != 4 && argc != 6) Error("usage : zom_3d oldData mask|(Nx Ny Nz) newData");
  GridOfOutputStack(argv + 2, argc == 4, argv[argc - 1], &nX, &nY, &nZ);
  OldList = CheckSliceImages(argv[1], "-", &oX, &oY, &oZ, &BPS);
  double rz = AxisRatio(oZ, nZ);
  Image = AllocateBlockImage(nX, nY);
  Column = SourceIndices(oX, nX);
  Row = SourceIndices(oY, nY);
  BeginStackStore(argv[argc - 1], nZ, SlicePath);
  for (int z = 0; z < nZ; ++z) {
    HoldSlice(SourceIndex(z, rz));
    Resample(Image, nX, nY, Held, Column, Row);
    StoreImageFile(SlicePath(z), nX, nY, BPS, Image, nullptr);
  }
  CommitStackStore();
  return 0;
}
