// zom_3d: resamples a slice stack onto another grid by nearest cell centres. Streams: one old slice
// and one output slice are in memory, and old slices that no output slice samples are never read.
// In place as well: the output stack takes its names only once every slice is complete, so every
// old slice is read from its own file.
#include <cstdlib>
#include <cstring>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "prep/grid.h"

static int oX, oY, oZ, BPS;  // old stack: largest width and height, slice count, largest BPS
static int nX, nY, nZ;
static char **MaskList, **OldList;
static SampleRows Held;  // the old slice read last, or none
static int HeldIndex = -1;
static SampleRows Image;
static int *Column, *Row;

// Source slices never decrease along z, so each needed old slice is read exactly once.
static void HoldSlice(int index) {
  if (index == HeldIndex) return;
  if (Held) {
    for (int y = 0; y < oY; ++y) std::free(Held[y]);
    std::free(Held);
  }
  int width, height;
  ReadImageFile(OldList[index], &width, &height, nullptr, &Held, nullptr);
  if (width != oX || height != oY) Error("pixel number not match.");
  HeldIndex = index;
}

int main(int argc, char **argv) {
  // The output directory is held from the start, before anything is read.
  if (argc == 4) {
    HoldOutputDirectory(argv[3]);
    MaskList = GridFromMaskStack(argv[2], &nX, &nY, &nZ);
    UseReferenceNaming(argv[3], MaskList, static_cast<int>(std::strlen(argv[2])) + 1);
  } else if (argc == 6) {
    HoldOutputDirectory(argv[5]);
    GridFromNumbers(argv + 2, &nX, &nY, &nZ);
    UseNumberedNaming(argv[5], nZ);
  } else {
    Error("usage : zom_3d oldData mask|(Nx Ny Nz) newData");
  }
  OldList = CheckSliceImages(argv[1], "-", &oX, &oY, &oZ, &BPS);
  double rz = AxisRatio(oZ, nZ);
  Image = AllocateImage(nX, nY);
  Column = SourceIndices(oX, nX);
  Row = SourceIndices(oY, nY);
  BeginStackStore(argv[argc - 1], nZ, SlicePath);
  for (int z = 0; z < nZ; ++z) {
    HoldSlice(SourceIndex(z, rz));
    Resample(Image, nX, nY, Held, Column, Row);
    StoreImageFile(SlicePath(z), nX, nY, BPS, Image, nullptr);
  }
  CommitStackStore();
  // Released before a normal exit only so that a leak checker sees a clean run.
  FreeImage(Image);
  std::free(Column);
  std::free(Row);
  return 0;
}
