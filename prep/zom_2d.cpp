// zom_2d: resamples an image onto another grid by nearest cell centres, keeping its bits per
// sample.
#include <cstdlib>

#include "imagelib/error.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "prep/grid.h"

static int oX, oY, BPS;
static int nX, nY;
static SampleRows Old, Image;
static int *Column, *Row;

int main(int argc, char **argv) {
  if (argc == 4) {
    GridFromMaskImage(argv[2], &nX, &nY);
  } else if (argc == 5) {
    GridFromNumbers(argv + 2, &nX, &nY);
  } else {
    Error("usage : zom_2d oldData mask|(Nx Ny) newData");
  }
  ReadImageFile(argv[1], &oX, &oY, &BPS, &Old, nullptr);
  Image = AllocateImage(nX, nY);
  Column = SourceIndices(oX, nX);
  Row = SourceIndices(oY, nY);
  CheckImageStorable(argv[argc - 1]);
  Resample(Image, nX, nY, Old, Column, Row);
  StoreImageFile(argv[argc - 1], nX, nY, BPS, Image, nullptr);
  // Released before a normal exit only so that a leak checker sees a clean run.
  FreeImage(Image);
  std::free(Column);
  std::free(Row);
  return 0;
}
