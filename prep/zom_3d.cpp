// zom_3d: resamples a slice stack onto another grid by nearest cell centres. Streams: one old slice
// and one output slice are in memory, and old slices that no output slice samples are never read.
#include <cstdlib>
#include <cstring>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "prep/grid.h"
#include "prep/naming.h"

static int oX, oY, oZ, BPS;  // old stack: largest width and height, slice count, largest BPS
static int nX, nY, nZ;
static char **MaskList, **OldList;
static SampleRows Held;  // the old slice read last, or none
static int HeldIndex = -1;
static SampleRows Image;
static int *Column, *Row;

static void SizeFromMask(const char *mask, const char *newData) {
  MaskList = CheckSliceImages(mask, "-", &nX, &nY, &nZ, nullptr);
  UseReferenceNaming(newData, MaskList, static_cast<int>(std::strlen(mask)) + 1);
}

static void SizeFromNumbers(char **operands, const char *newData) {
  nX = ReadPixelNumber(operands[0]);
  nY = ReadPixelNumber(operands[1]);
  nZ = ReadPixelNumber(operands[2]);
  UseNumberedNaming(newData, nZ);
}

// Source slices never decrease along z, so each needed old slice is read exactly once.
static void HoldSlice(int index) {
  if (index == HeldIndex) return;
  if (Held) {
    for (int y = 0; y < oY; y++) std::free(Held[y]);
    std::free(Held);
    Held = nullptr;
  }
  int width, height;
  ReadImageFile(OldList[index], &width, &height, nullptr, &Held, nullptr);
  if (width != oX || height != oY) Error("pixel number not match.");
  HeldIndex = index;
}

int main(int argc, char **argv) {
  if (argc == 4) {
    SizeFromMask(argv[2], argv[3]);
  } else if (argc == 6) {
    SizeFromNumbers(argv + 2, argv[5]);
  } else {
    Error("usage : zom_3d oldData mask|(Nx Ny Nz) newData");
  }
  OldList = CheckSliceImages(argv[1], "-", &oX, &oY, &oZ, &BPS);
  double rz = AxisRatio(oZ, nZ);
  Image = AllocateImage(nX, nY);
  Column = SourceIndices(oX, nX);
  Row = SourceIndices(oY, nY);
  for (int z = 0; z < nZ; z++) {
    HoldSlice(SourceIndex(z, rz));
    Resample(Image, nX, nY, Held, Column, Row);
    StoreImageFile(SlicePath(z), nX, nY, BPS, Image, nullptr);
  }
  // Released before a normal exit only so that a leak checker sees a clean run.
  FreeImage(Image);
  std::free(Column);
  std::free(Row);
  return 0;
}
