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
#include <cstring>

#include "imagelib/csi.h"
#include "imagelib/error.h"
#include "imagelib/numeric.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/variant.h"

static unsigned char ***M;  // M[z][y][x]: 1 for a conducting cell, else 0
static SampleRows *D;       // D[z][y][x]: potential sample as read
static int X, Y, Z;         // last index along x, y and z
static int o;               // twice the full-scale sample: the high electrode's ghost is o - u

static const char kUsage[] = "usage : grm_3d mask data {{largest} BPS GRM}";

// Index of the cell (x, y, z) along `axis`, and the last index along it.
template <Axis axis>
static int IndexAlong(int x, int y, int z) {
  if constexpr (axis == AxisX) return x;
  if constexpr (axis == AxisY) return y;
  if constexpr (axis == AxisZ) return z;
}

template <Axis axis>
static int LastAlong() {
  if constexpr (axis == AxisX) return X;
  if constexpr (axis == AxisY) return Y;
  if constexpr (axis == AxisZ) return Z;
}

// Sample of the neighbour `step` cells away along `axis`, or u when that neighbour is not
// conducting: no difference across a non-conducting face. The caller keeps it inside the volume.
template <Axis axis>
static int NeighbourOr(int u, int x, int y, int z, int step) {
  if constexpr (axis == AxisX) x += step;
  if constexpr (axis == AxisY) y += step;
  if constexpr (axis == AxisZ) z += step;
  return M[z][y][x] ? D[z][y][x] : u;
}

// Central difference along `axis`; the electrode layers see the electrodes' ghost values
// (-u below the first, o - u beyond the last) whatever the mask says.
template <Axis axis>
static std::int32_t Difference(int u, int x, int y, int z) {
  const int i = IndexAlong<axis>(x, y, z);
  const int last = LastAlong<axis>();
  int P, Q;
  if (axis == kAxis && i == 0)
    P = -u;
  else
    P = i > 0 ? NeighbourOr<axis>(u, x, y, z, -1) : u;
  if (axis == kAxis && i == last)
    Q = o - u;
  else
    Q = i < last ? NeighbourOr<axis>(u, x, y, z, +1) : u;
  return P - Q;
}

// Sum of the squared central differences at the conducting cell (x, y, z): an exact integer.
static long double S(int x, int y, int z) {
  const int u = D[z][y][x];
  const long double dx = Difference<AxisX>(u, x, y, z);
  const long double dy = Difference<AxisY>(u, x, y, z);
  const long double dz = Difference<AxisZ>(u, x, y, z);
  return dx * dx + dy * dy + dz * dz;
}

static void *Allocate(std::size_t bytes) {
  void *block = std::malloc(bytes);
  if (!block) Error("memory allocation error.");
  return block;
}

// Decimal conversion as the operands are read: leading number only, 0 when there is none.
// Read as long so that an overlong number stays out of range instead of wrapping.
static long DecimalOperand(const char *text) { return std::strtol(text, nullptr, 10); }

// Turns a row of 16-bit mask samples into `width` bytes in place and shrinks it. Byte x lies in
// sample x / 2, which has been read by the time byte x is written.
static unsigned char *CompactMaskRow(std::uint16_t *row, int width) {
  unsigned char *bytes = reinterpret_cast<unsigned char *>(row);
  for (int x = 0; x < width; x++) bytes[x] = row[x] != 0;
  unsigned char *shrunk = static_cast<unsigned char *>(std::realloc(row, width));
  if (!shrunk) Error("memory allocation error.");
  return shrunk;
}

static void LoadMaskSlice(const char *path, int z, int width, int height) {
  int w, h;
  SampleRows rows;
  ReadImageFile(path, &w, &h, nullptr, &rows, nullptr);
  if (w != width || h != height) Error("pixel number not match.");
  // A row array of its own type for the byte rows, so no pointer is read as another type.
  M[z] = static_cast<unsigned char **>(Allocate(sizeof(unsigned char *) * static_cast<std::size_t>(height)));
  for (int y = 0; y < height; y++) M[z][y] = CompactMaskRow(rows[y], width);
  std::free(rows);
}

static void LoadPotentialSlice(const char *path, int z, int width, int height) {
  int w, h;
  ReadImageFile(path, &w, &h, nullptr, &D[z], nullptr);
  if (w != width || h != height) Error("pixel number not match.");
}

// "directory/name", allocated at its length so that paths of any length work.
static char *OutputPath(const char *directory, const char *name) {
  const std::size_t bytes = std::strlen(directory) + 1 + std::strlen(name) + 1;
  char *path = static_cast<char *>(Allocate(bytes));
  std::snprintf(path, bytes, "%s/%s", directory, name);
  return path;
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

// The output block: height row pointers into one allocation of width × height samples.
static SampleRows AllocateBlock(int width, int height) {
  SampleRows block = static_cast<SampleRows>(Allocate(sizeof(std::uint16_t *) * static_cast<std::size_t>(height)));
  std::uint16_t *samples = static_cast<std::uint16_t *>(
      Allocate(sizeof(std::uint16_t) * static_cast<std::size_t>(width) * static_cast<std::size_t>(height)));
  for (int y = 0; y < height; y++) block[y] = samples + static_cast<std::size_t>(y) * width;
  return block;
}

// Reads every slice, mask compacted as it comes; the mask paths go as soon as they are read.
static void LoadVolume(char **maskList, char **dataList, int width, int height, int slices) {
  M = static_cast<unsigned char ***>(Allocate(sizeof(unsigned char **) * static_cast<std::size_t>(slices)));
  D = static_cast<SampleRows *>(Allocate(sizeof(SampleRows) * static_cast<std::size_t>(slices)));
  for (int z = 0; z < slices; z++) {
    LoadMaskSlice(maskList[z], z, width, height);
    std::free(maskList[z]);
    LoadPotentialSlice(dataList[z], z, width, height);
  }
  std::free(maskList);
}

// The largest amplitude, and the mean square amplitude over the whole box (the weight holds the
// division by the cell count). The sum is rounded to double at every cell.
static void Statistics(double scale, double weight, double *maximum, double *sum) {
  double max = 0, total = 0;
  for (int z = 0; z <= Z; z++)
    for (int y = 0; y <= Y; y++)
      for (int x = 0; x <= X; x++) {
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
static void FillSlice(SampleRows block, int z, double scale, double L, double V, std::uint16_t top) {
  const bool noField = !(V > 0);
  const double q = noField ? 0 : static_cast<double>(static_cast<long double>(top) / V);
  for (int y = 0; y <= Y; y++)
    for (int x = 0; x <= X; x++) {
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
static void StoreAmplitude(SampleRows block, const char *outputDirectory, char **dataList, std::size_t nameOffset,
                           int BPS, double scale, double L, double V) {
  const std::uint16_t top = static_cast<std::uint16_t>((1u << BPS) - 1);
  for (int z = 0; z <= Z; z++) {
    FillSlice(block, z, scale, L, V, top);
    char *path = OutputPath(outputDirectory, dataList[z] + nameOffset);
    StoreImageFile(path, X + 1, Y + 1, BPS, block, nullptr);
    std::free(path);
  }
}

// Released before a normal exit only so that a leak checker sees a clean run.
static void ReleaseVolume(char **dataList) {
  for (int z = 0; z <= Z; z++) {
    for (int y = 0; y <= Y; y++) {
      std::free(M[z][y]);
      std::free(D[z][y]);
    }
    std::free(M[z]);
    std::free(D[z]);
    std::free(dataList[z]);
  }
  std::free(M);
  std::free(D);
  std::free(dataList);
}

int main(int argc, char **argv) {
  const int operands = argc - 1;
  if (operands != 2 && operands != 4 && operands != 5) Error(kUsage);
  const bool imageMode = operands != 2;
  const bool fixedScale = operands == 5;

  int width, height, slices;
  char **maskList = CheckSliceImages(argv[1], "-", &width, &height, &slices, nullptr);
  int dataWidth, dataHeight, dataSlices, bps;
  char **dataList = CheckSliceImages(argv[2], "-", &dataWidth, &dataHeight, &dataSlices, &bps);
  if (width != dataWidth || height != dataHeight || slices != dataSlices) Error("pixel number not match.");

  double largest = 0;
  if (fixedScale) {
    largest = std::strtod(argv[3], nullptr);
    if (!(largest > 0)) Error("bad largest amplitude.");
  }
  int BPS = 0;
  SampleRows block = nullptr;
  if (imageMode) {
    const long bits = DecimalOperand(argv[operands - 1]);
    if (bits < 1 || bits > 16) Error("bad bits per sample (BPS).");
    BPS = static_cast<int>(bits);
    block = AllocateBlock(width, height);
  }

  LoadVolume(maskList, dataList, width, height, slices);

  X = width - 1;
  Y = height - 1;
  Z = slices - 1;
  o = (2 << bps) - 2;
  int n, A, B;
  ElectrodeSizes(width, height, slices, &n, &A, &B);
  const long double lo = o;
  const double scale = static_cast<double>(static_cast<long double>(n) / lo);
  const double weight = static_cast<double>(static_cast<long double>(n) / lo / A / B / lo);

  double maximum, sum;
  Statistics(scale, weight, &maximum, &sum);
  if (imageMode) {
    std::printf("%le\n", maximum);
    const double L = fixedScale ? largest : maximum;
    StoreAmplitude(block, argv[operands], dataList, std::strlen(argv[2]) + 1, BPS, scale, L, L);
  } else {
    std::printf("%le\t%le\n", maximum, sum);
  }
  if (block) {
    std::free(block[0]);
    std::free(block);
  }
  ReleaseVolume(dataList);
  return 0;
}
