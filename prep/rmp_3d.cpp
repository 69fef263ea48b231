// rmp_3d: writes the cell-centred linear ramp along the build's electrode axis as a slice stack,
// sized after a mask stack (whose samples are never read) or after three numbers.
#include <cstring>

#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/sif.h"
#include "imagelib/variant.h"
#include "prep/grid.h"

static int Nx, Ny, Nz, BPS;
static char **MaskList;  // kept to the end: output slices take its file names
static SampleRows Image;

int main(int argc, char **argv) {
  // The output directory is held from the start, before anything is read.
  if (argc == 4) {
    HoldOutputDirectory(argv[3]);
    MaskList = GridFromMaskStack(argv[1], &Nx, &Ny, &Nz);
    UseReferenceNaming(argv[3], MaskList, static_cast<int>(std::strlen(argv[1])) + 1);
  } else if (argc == 6) {
    HoldOutputDirectory(argv[5]);
    GridFromNumbers(argv + 1, &Nx, &Ny, &Nz);
    UseNumberedNaming(argv[5], Nz);
  } else {
    Error("usage : rmp_3d mask|(Nx Ny Nz) BPS data");
  }
  BPS = ReadBitsPerSample(argv[argc - 2]);
  Image = AllocateImage(Nx, Ny);
  BeginStackStore(argv[argc - 1], Nz, SlicePath);
  // Along x and y every slice is the same image, so it is filled once.
  if constexpr (kAxis == AxisX) FillRampAlongX(Image, Nx, Ny, BPS);
  if constexpr (kAxis == AxisY) FillRampAlongY(Image, Nx, Ny, BPS);
  for (int z = 0; z < Nz; ++z) {
    if constexpr (kAxis == AxisZ) FillImage(Image, Nx, Ny, RampSample(z, Nz, BPS));
    StoreImageFile(SlicePath(z), Nx, Ny, BPS, Image, nullptr);
  }
  CommitStackStore();
  // Released before a normal exit only so that a leak checker sees a clean run.
  FreeImage(Image);
  return 0;
}
