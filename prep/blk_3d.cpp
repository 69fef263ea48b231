// blk_3d: coarsens a mask stack by blocks; a coarse cell is 1 when any fine cell of its block is
// conducting. Streams: one fine slice (each row released once scanned) and one coarse slice.
#include <cstdint>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "imagelib/stack_slice.h"
#include "prep/grid.h"

static int Nx, Ny, Nz;  // fine stack: largest width and height, slice count
static int Bx, By, Bz;
static int Mx, My, Mz;
static char **FineList;
static RowWiseImage Fine;
static BlockImage Coarse;

// Adds fine slice z to the coarse slice: a coarse cell already set stays set, any other is set when
// its block holds a conducting cell in this slice. Block row by block row, each fine row released
// as soon as the blocks that hold it are scanned.
static void ScanFineSlice(int z) {
  Fine = ReadStackSlice(FineList[z], Nx, Ny);
  if (z % Bz == 0) FillImage(Coarse, Mx, My, 0);
  for (int J = 0; J < My; ++J) {
    for (int I = 0; I < Mx; ++I)
      if (!Coarse[J][I] && BlockConducts(Fine, Nx, Ny, Bx, By, I, J)) Coarse[J][I] = 1;
    int first, end;
    BlockSpan(Ny, By, J, &first, &end);
    for (int y = first; y < end; ++y) FreeRow(Fine, y);
  }
  FreeRowWiseImage(Fine, Ny);
  Fine = nullptr;
}

int main(int argc, char **argv) {
  if (argc != 4 && argc != 6) Error("usage : blk_3d oldMask Bxyz|(Bx By Bz) newMask");
  // The output directory is held from the start, before anything is read.
  HoldOutputDirectory(argv[argc - 1]);
  FineList = CheckSliceImages(argv[1], "-", &Nx, &Ny, &Nz, nullptr);
  ReadBlockSizes(argv + 2, argc == 4, &Bx, &By, &Bz);
  Mx = CoarseSize(Nx, Bx);
  My = CoarseSize(Ny, By);
  Mz = CoarseSize(Nz, Bz);
  Coarse = AllocateBlockImage(Mx, My);
  UseNumberedNaming(argv[argc - 1], Mz);
  KeepFiles(FineList, Nz);
  BeginStackStore(argv[argc - 1], Mz, SlicePath);
  for (int z = 0; z < Nz; ++z) {
    ScanFineSlice(z);
    if (z % Bz == Bz - 1 || z == Nz - 1)
      StoreImageFile(SlicePath(z / Bz), Mx, My, 1, Coarse, nullptr);
  }
  CommitStackStore();
  return 0;
}
