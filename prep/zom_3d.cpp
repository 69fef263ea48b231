// zom_3d: resamples a slice stack onto another grid by nearest cell centres. Streams: one old slice
// and one output slice are in memory, and old slices that no output slice samples are never read.
// In place (an output slice replacing an old slice that a later output slice still samples), that
// old slice is read before it is replaced and held until its turn: at worst, upsampling in place,
// about half of the old stack.
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "prep/grid.h"

static int oX, oY, oZ, BPS;  // old stack: largest width and height, slice count, largest BPS
static int nX, nY, nZ;
static char **MaskList, **OldList;
static SampleRows Held;  // the old slice read last, or none
static int HeldIndex = -1;
static SampleRows Image;
static int *Column, *Row;
// Per output slice, the old slices whose file its path names before the run (several where old
// slices are hard links of one file).
static std::vector<std::vector<int>> Replaces;
static bool *Sampled;      // per old slice: some output slice samples it
static SampleRows *Early;  // per old slice: read before its file was replaced, not yet held

static SampleRows ReadOldSlice(int index) {
  int width, height;
  SampleRows rows;
  ReadImageFile(OldList[index], &width, &height, nullptr, &rows, nullptr);
  if (width != oX || height != oY) Error("pixel number not match.");
  return rows;
}

// Source slices never decrease along z, so each needed old slice is read exactly once.
static void HoldSlice(int index) {
  if (index == HeldIndex) return;
  if (Held) {
    for (int y = 0; y < oY; ++y) std::free(Held[y]);
    std::free(Held);
  }
  Held = Early[index] ? Early[index] : ReadOldSlice(index);
  Early[index] = nullptr;
  HeldIndex = index;
}

// Which output path names which old slice file, by device and inode, so that "d", "./d" and links
// are all seen; and which old slices are sampled at all.
static void FindReplacedSlices(double rz) {
  std::multimap<std::pair<dev_t, ino_t>, int> old;
  struct stat st;
  for (int j = 0; j < oZ; ++j)
    if (stat(OldList[j], &st) == 0) old.insert({{st.st_dev, st.st_ino}, j});
  Sampled = AllocateZeroedOrReport<bool>(static_cast<size_t>(oZ));
  Early = AllocateZeroedOrReport<SampleRows>(static_cast<size_t>(oZ));
  Replaces.resize(static_cast<size_t>(nZ));
  for (int z = 0; z < nZ; ++z) {
    if (stat(SlicePath(z), &st) == 0) {
      const auto same = old.equal_range({st.st_dev, st.st_ino});
      for (auto it = same.first; it != same.second; ++it) Replaces[z].push_back(it->second);
    }
    Sampled[SourceIndex(z, rz)] = true;
  }
}

// An old slice past the one output slice z samples is still to be sampled, by a later output slice,
// if it is sampled at all: read it now, while its file is whole.
static void SaveReplacedSlices(int z, int source) {
  for (const int j : Replaces[z])
    if (j > source && Sampled[j] && !Early[j]) Early[j] = ReadOldSlice(j);
}

int main(int argc, char **argv) {
  if (argc == 4) {
    MaskList = GridFromMaskStack(argv[2], &nX, &nY, &nZ);
    UseReferenceNaming(argv[3], MaskList, static_cast<int>(std::strlen(argv[2])) + 1);
  } else if (argc == 6) {
    GridFromNumbers(argv + 2, &nX, &nY, &nZ);
    UseNumberedNaming(argv[5], nZ);
  } else {
    Error("usage : zom_3d oldData mask|(Nx Ny Nz) newData");
  }
  OldList = CheckSliceImages(argv[1], "-", &oX, &oY, &oZ, &BPS);
  for (int z = 0; z < nZ; ++z) RefuseKeptFile(SlicePath(z));
  double rz = AxisRatio(oZ, nZ);
  Image = AllocateImage(nX, nY);
  Column = SourceIndices(oX, nX);
  Row = SourceIndices(oY, nY);
  FindReplacedSlices(rz);
  for (int z = 0; z < nZ; ++z) {
    const int source = SourceIndex(z, rz);
    HoldSlice(source);
    Resample(Image, nX, nY, Held, Column, Row);
    SaveReplacedSlices(z, source);
    StoreImageFile(SlicePath(z), nX, nY, BPS, Image, nullptr);
  }
  // Released before a normal exit only so that a leak checker sees a clean run.
  FreeImage(Image);
  std::free(Column);
  std::free(Row);
  std::free(Sampled);
  std::free(Early);
  return 0;
}
