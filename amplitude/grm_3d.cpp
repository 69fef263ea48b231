// grm_3d: normalised field amplitude of a relaxed 3D potential inside its mask.
//
//   grm_3d mask data                  prints the maximum and the mean square amplitude
//   grm_3d mask data BPS GRM          stores the amplitude scaled to its maximum
//   grm_3d mask data largest BPS GRM  stores the amplitude scaled to largest
//
// The whole mask (one byte per cell) and potential (two bytes per cell) stay in memory; the
// amplitude is never stored but formed again for the image pass, one reused output slice at a time.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "amplitude/grm_shared.h"
#include "imagelib/allocate.h"
#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/naming.h"
#include "imagelib/numeric.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "imagelib/stack_slice.h"
#include "imagelib/variant.h"

static unsigned char ***M;  // M[z][y][x]: 1 for a conducting cell, else 0
static RowWiseImage *D;     // D[z][y][x]: potential sample as read
static int X, Y, Z;         // last index along x, y and z
static int o;               // twice the full-scale sample: the high electrode's ghost is o - u

static const char kUsage[] = "usage : grm_3d mask data {{largest} BPS GRM}";

// Difference along `axis` at the conducting cell (x, y, z) holding u.
template <Axis axis>
static std::int32_t Difference(int u, int x, int y, int z) {
  const auto neighbour = [&](int step) {
    int nx = x, ny = y, nz = z;
    if constexpr (axis == AxisX) nx += step;
    if constexpr (axis == AxisY) ny += step;
    if constexpr (axis == AxisZ) nz += step;
    return M[nz][ny][nx] ? int{D[nz][ny][nx]} : u;
  };
  if constexpr (axis == AxisX) return CentralDifference(kAxis == axis, u, x, X, o, neighbour);
  if constexpr (axis == AxisY) return CentralDifference(kAxis == axis, u, y, Y, o, neighbour);
  if constexpr (axis == AxisZ) return CentralDifference(kAxis == axis, u, z, Z, o, neighbour);
}

// Sum of the squared central differences at the conducting cell (x, y, z): an exact integer.
static long double S(int x, int y, int z) {
  const int u = D[z][y][x];
  const long double dx = Difference<AxisX>(u, x, y, z);
  const long double dy = Difference<AxisY>(u, x, y, z);
  const long double dz = Difference<AxisZ>(u, x, y, z);
  return dx * dx + dy * dy + dz * dz;
}

// One byte per mask cell, 1 where the 16-bit sample is not 0, in a fresh row.
static unsigned char *CompactMaskRow(const std::uint16_t *row, int width) {
  unsigned char *bytes = AllocateOrReport<unsigned char>(static_cast<std::size_t>(width));
  for (int x = 0; x < width; ++x) bytes[x] = row[x] != 0;
  return bytes;
}

// Each 16-bit row is released as soon as its bytes are made: shrinking it in place instead would
// strand the freed half, which the allocator cannot reuse for the next (wider) rows, so the mask
// would keep costing two bytes per cell.
static void LoadMaskSlice(const char *path, int z, int width, int height) {
  RowWiseImage rows = ReadStackSlice(path, width, height);
  // A row array of its own type for the byte rows, so no pointer is read as another type.
  M[z] = AllocateOrReport<unsigned char *>(static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y) {
    M[z][y] = CompactMaskRow(rows[y], width);
    FreeRow(rows, y);
  }
  FreeRowWiseImage(rows, height);
}

// Sizes along the electrode axis first, then the other two in the order the weight divides by.
static void ElectrodeSizes(int width, int height, int slices, int *n, int *A, int *B) {
  if constexpr (kAxis == AxisZ) {
    *n = slices, *A = width, *B = height;
  } else if constexpr (kAxis == AxisY) {
    *n = height, *A = slices, *B = width;
  } else {
    *n = width, *A = height, *B = slices;
  }
}

// Reads every slice, mask compacted as it comes; the mask paths go as soon as they are read.
static void LoadVolume(char **maskList, char **dataList, int width, int height, int slices) {
  M = AllocateOrReport<unsigned char **>(static_cast<std::size_t>(slices));
  D = AllocateOrReport<RowWiseImage>(static_cast<std::size_t>(slices));
  for (int z = 0; z < slices; ++z) {
    LoadMaskSlice(maskList[z], z, width, height);
    std::free(maskList[z]);
    D[z] = ReadStackSlice(dataList[z], width, height);
  }
  std::free(maskList);
}

// The largest amplitude, and the mean square amplitude over the whole box (the weight holds the
// division by the cell count). The sum is rounded to double at every cell.
static void Statistics(double scale, double weight, double *maximum, double *sum) {
  double max = 0, total = 0;
  for (int z = 0; z <= Z; ++z)
    for (int y = 0; y <= Y; ++y)
      for (int x = 0; x <= X; ++x) {
        if (!M[z][y][x]) continue;
        const long double s = S(x, y, z);
        total = static_cast<double>(static_cast<long double>(weight) * s + total);
        const long double a = std::sqrt(s) * scale;
        if (a > max) max = static_cast<double>(a);
      }
  *maximum = max;
  *sum = total;
}

// Quantised amplitude of slice z into the block: top at or above L, else a × q rounded half up.
// A divisor of 0 (self-scaled with no field anywhere) leaves every sample 0.
static void FillSlice(BlockImage block, int z, double scale, double L, double V,
                      std::uint16_t top) {
  const bool noField = !(V > 0);
  const double q = noField ? 0 : static_cast<double>(static_cast<long double>(top) / V);
  for (int y = 0; y <= Y; ++y)
    for (int x = 0; x <= X; ++x) {
      std::uint16_t sample = 0;
      if (M[z][y][x] && !noField) {
        const long double a = std::sqrt(S(x, y, z)) * scale;
        if (a >= L)
          sample = top;
        else if (a > 0)  // with a tiny largest q is infinite, and 0 × q is no number
          sample = static_cast<std::uint16_t>(a * q + 0.5L);
      }
      block[y][x] = sample;
    }
}

// One output slice per potential slice, named after it inside the output directory.
static void StoreAmplitude(BlockImage block, int BPS, double scale, double L, double V) {
  const std::uint16_t top = static_cast<std::uint16_t>((1u << BPS) - 1);
  for (int z = 0; z <= Z; ++z) {
    FillSlice(block, z, scale, L, V, top);
    StoreImageFile(SlicePath(z), X + 1, Y + 1, BPS, block, nullptr);
  }
}

int main(int argc, char **argv) {
  const AmplitudeForm form = ChooseForm(argc, kUsage);
  const int operands = form.operands;
  const bool imageMode = form.imageMode, fixedScale = form.fixedScale;
  // The output directory is held from the start, before anything is read.
  if (imageMode) HoldOutputDirectory(argv[operands]);

  int width, height, slices;
  char **maskList = CheckSliceImages(argv[1], "-", &width, &height, &slices, nullptr);
  int dataWidth, dataHeight, dataSlices, bps;
  char **dataList = CheckSliceImages(argv[2], "-", &dataWidth, &dataHeight, &dataSlices, &bps);
  if (width != dataWidth || height != dataHeight || slices != dataSlices)
    Error("pixel number not match.");

  const double largest = fixedScale ? ReadLargestAmplitude(argv[3]) : 0;
  int BPS = 0;
  BlockImage block = nullptr;
  if (imageMode) {
    BPS = ReadBitsPerSample(argv[operands - 1]);
    KeepFiles(maskList, slices);
    UseReferenceNaming(argv[operands], dataList, argv[2]);
    block = AllocateBlockImage(width, height);
  }

  LoadVolume(maskList, dataList, width, height, slices);
  // Everything is loaded: an output that could not be stored ends the run before the work.
  if (imageMode) BeginStackStore(argv[operands], slices, SlicePath);

  X = width - 1;
  Y = height - 1;
  Z = slices - 1;
  o = (2 << bps) - 2;
  int n, A, B;
  ElectrodeSizes(width, height, slices, &n, &A, &B);
  const long double lo = o;
  // Doubles, the sum rounded at every cell, where grm_2d keeps all in extended precision: each
  // prints the digits it always has, so that results stay comparable with earlier runs.
  const double scale = static_cast<double>(static_cast<long double>(n) / lo);
  const double weight = static_cast<double>(static_cast<long double>(n) / lo / A / B / lo);

  double maximum, sum;
  Statistics(scale, weight, &maximum, &sum);
  if (imageMode) {
    std::printf("%le\n", maximum);
    const double L = fixedScale ? largest : maximum;
    StoreAmplitude(block, BPS, scale, L, L);
    // The maximum must have gone out before the new stack takes its names: a line that standard
    // output did not take fails the run with nothing stored.
    CheckStandardOutput();
    CommitStackStore();
  } else {
    std::printf("%le\t%le\n", maximum, sum);
    CheckStandardOutput();
  }
  return 0;
}
