// zom_2d: resamples an image onto another grid by nearest cell centres, keeping its bits per
// sample.
#include "imagelib/error.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "prep/grid.h"

static int oX, oY, BPS;
static int nX, nY;
static RowWiseImage Old;
static BlockImage Image;
static int *Column, *Row;

int main(int argc, char **argv) {
  // The argument count alone tells a mask in argv[2] from two sizes starting there.
  if (argc == 4) {
    GridFromMaskImage(argv[2], &nX, &nY);
  } else if (argc == 5) {
    GridFromNumbers(argv + 2, &nX, &nY);
  } else {
    Error("usage : zom_2d oldData mask|(Nx Ny) newData");
  }
  ReadImageFile(argv[1], &oX, &oY, &BPS, &Old, nullptr);
  Image = AllocateBlockImage(nX, nY);
  // Going from 2 columns to 4, the ratio 0.5 makes Column 0, 0, 1, 1.
  Column = SourceIndices(oX, nX);
  Row = SourceIndices(oY, nY);
  CheckImageStorable(argv[argc - 1]);
  Resample(Image, nX, nY, Old, Column, Row);
  // Samples were copied unscaled, so they are stored at the BPS read with the old image.
  StoreImageFile(argv[argc - 1], nX, nY, BPS, Image, nullptr);
  return 0;
}
