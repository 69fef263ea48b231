// rmp_3d: writes the cell-centred linear ramp along the build's electrode axis as a slice stack,
// sized after a mask stack (whose samples are never read) or after three numbers.
#include <cstring>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/sif.h"
#include "imagelib/variant.h"
#include "prep/grid.h"
#include "prep/naming.h"

static int Nx, Ny, Nz, BPS;
static char **MaskList;  // kept to the end: output slices take its file names
static SampleRows Image;

static void SizeFromMask(const char *mask, const char *data) {
  MaskList = CheckSliceImages(mask, "-", &Nx, &Ny, &Nz, nullptr);
  KeepFiles(MaskList, Nz);
  UseReferenceNaming(data, MaskList, static_cast<int>(std::strlen(mask)) + 1);
}

static void SizeFromNumbers(char **operands, const char *data) {
  Nx = ReadPixelNumber(operands[0]);
  Ny = ReadPixelNumber(operands[1]);
  Nz = ReadPixelNumber(operands[2]);
  UseNumberedNaming(data, Nz);
}

int main(int argc, char **argv) {
  if (argc == 4) {
    SizeFromMask(argv[1], argv[3]);
  } else if (argc == 6) {
    SizeFromNumbers(argv + 1, argv[5]);
  } else {
    Error("usage : rmp_3d mask|(Nx Ny Nz) BPS data");
  }
  BPS = ReadPositive(argv[argc - 2]);
  if (BPS < 1 || BPS > 16) Error("bad bits per sample (BPS).");
  for (int z = 0; z < Nz; z++) RefuseKeptFile(SlicePath(z));
  Image = AllocateImage(Nx, Ny);
  // Along x and y every slice is the same image, so it is filled once.
  if constexpr (kAxis == AxisX) FillRampAlongX(Image, Nx, Ny, BPS);
  if constexpr (kAxis == AxisY) FillRampAlongY(Image, Nx, Ny, BPS);
  for (int z = 0; z < Nz; z++) {
    if constexpr (kAxis == AxisZ) FillImage(Image, Nx, Ny, RampSample(z, Nz, BPS));
    StoreImageFile(SlicePath(z), Nx, Ny, BPS, Image, nullptr);
  }
  // Released before a normal exit only so that a leak checker sees a clean run.
  FreeImage(Image);
  return 0;
}
