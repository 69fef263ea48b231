// rmp_3d: writes the cell-centred linear ramp along the build's electrode axis as a slice stack,
// sized after a mask stack (whose samples are never read) or after three numbers.

#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "imagelib/variant.h"
#include "prep/grid.h"

static int Nx, Ny, Nz, BPS;
static BlockImage Image;

int main(int argc, char **argv) {
  if (argc != 4 && argc != 6) Error("usage : rmp_3d mask|(Nx Ny Nz) BPS data");
  GridOfOutputStack(argv + 1, argc == 4, argv[argc - 1], &Nx, &Ny, &Nz);
  BPS = ReadBitsPerSample(argv[argc - 2]);
  Image = AllocateBlockImage(Nx, Ny);
  BeginStackStore(argv[argc - 1], Nz, SlicePath);
  // Along x and y every slice is the same image, so it is filled once.
  if constexpr (kAxis == AxisX) FillRampAlongX(Image, Nx, Ny, BPS);
  if constexpr (kAxis == AxisY) FillRampAlongY(Image, Nx, Ny, BPS);
  for (int z = 0; z < Nz; ++z) {
    if constexpr (kAxis == AxisZ) FillImage(Image, Nx, Ny, RampSample(z, Nz, BPS));
    StoreImageFile(SlicePath(z), Nx, Ny, BPS, Image, nullptr);
  }
  CommitStackStore();
  return 0;
}
