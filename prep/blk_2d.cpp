// blk_2d: coarsens a mask image by blocks; a coarse cell is 1 when any fine cell of its block is
// conducting. The coarse image is written into the fine image's own rows.
#include <cstdint>

#include "imagelib/error.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "prep/grid.h"

static int Nx, Ny;
static int Bx, By;
static int Mx, My;
static RowWiseImage Mask;

int main(int argc, char **argv) {
  if (argc != 4 && argc != 5) Error("usage : blk_2d oldMask Bxy|(Bx By) newMask");
  ReadImageFile(argv[1], &Nx, &Ny, nullptr, &Mask, nullptr);
  ReadBlockSizes(argv + 2, argc == 4, &Bx, &By);
  KeepFiles(argv + 1, 1);
  CheckImageStorable(argv[argc - 1]);
  Mx = CoarseSize(Nx, Bx);
  My = CoarseSize(Ny, By);
  // In place: cell (I, J) lies in block (I / Bx, J / By), which is this block or an earlier one in
  // row-major order, so it has been scanned before it is overwritten.
  for (int J = 0; J < My; ++J)
    for (int I = 0; I < Mx; ++I) Mask[J][I] = BlockConducts(Mask, Nx, Ny, Bx, By, I, J) ? 1 : 0;
  StoreImageFile(argv[argc - 1], Mx, My, 1, Mask, nullptr);
  return 0;
}
