// blk_3d: coarsens a mask stack by blocks; a coarse cell is 1 when any fine cell of its block is
// conducting. Streams: one fine slice (each row released once scanned) and one coarse slice.
#include <cstdint>
#include <cstdlib>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "prep/grid.h"

static int Nx, Ny, Nz;  // fine stack: largest width and height, slice count
static int Bx, By, Bz;
static int Mx, My, Mz;
static char **FineList;
static SampleRows Fine;
static SampleRows Coarse;

// Marks the coarse cells of fine row `row` whose block columns hold a conducting cell.
static void MarkRow(const std::uint16_t *row, std::uint16_t *coarse) {
  for (int I = 0; I < Mx; ++I) {
    if (coarse[I]) continue;
    long long x0 = static_cast<long long>(I) * Bx;
    long long x1 = x0 + Bx < Nx ? x0 + Bx : Nx;
    for (long long x = x0; x < x1; ++x) {
      if (row[x]) {
        coarse[I] = 1;
        break;
      }
    }
  }
}

static void ScanFineSlice(int z) {
  int width, height;
  ReadImageFile(FineList[z], &width, &height, nullptr, &Fine, nullptr);
  if (width != Nx || height != Ny) Error("pixel number not match.");
  if (z % Bz == 0) FillImage(Coarse, Mx, My, 0);
  for (int y = 0; y < Ny; ++y) {
    MarkRow(Fine[y], Coarse[y / By]);
    std::free(Fine[y]);
  }
  std::free(Fine);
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
  Coarse = AllocateImage(Mx, My);
  UseNumberedNaming(argv[argc - 1], Mz);
  KeepFiles(FineList, Nz);
  BeginStackStore(argv[argc - 1], Mz, SlicePath);
  for (int z = 0; z < Nz; ++z) {
    ScanFineSlice(z);
    if (z % Bz == Bz - 1 || z == Nz - 1)
      StoreImageFile(SlicePath(z / Bz), Mx, My, 1, Coarse, nullptr);
  }
  CommitStackStore();
  // Released before a normal exit only so that a leak checker sees a clean run.
  FreeImage(Coarse);
  return 0;
}
