// rmp_2d: writes the cell-centred linear ramp along the build's electrode axis as one image, sized
// after a mask's header (nothing else of the mask is read) or after two numbers.
#include "imagelib/error.h"
#include "imagelib/operands.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "imagelib/variant.h"
#include "prep/grid.h"

static_assert(kAxis == AxisX || kAxis == AxisY, "a 2D ramp runs along x or y");

static int Nx, Ny, BPS;
static BlockImage Image;

int main(int argc, char **argv) {
  if (argc == 4) {
    GridFromMaskImage(argv[1], &Nx, &Ny);
  } else if (argc == 5) {
    GridFromNumbers(argv + 1, &Nx, &Ny);
  } else {
    Error("usage : rmp_2d mask|(Nx Ny) BPS data");
  }
  BPS = ReadBitsPerSample(argv[argc - 2]);
  Image = AllocateBlockImage(Nx, Ny);
  CheckImageStorable(argv[argc - 1]);
  if constexpr (kAxis == AxisX) FillRampAlongX(Image, Nx, Ny, BPS);
  if constexpr (kAxis == AxisY) FillRampAlongY(Image, Nx, Ny, BPS);
  StoreImageFile(argv[argc - 1], Nx, Ny, BPS, Image, nullptr);
  return 0;
}
