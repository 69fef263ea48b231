// grm_2d: normalised field amplitude of a relaxed 2D potential inside its mask.
//
//   grm_2d mask data                  prints the maximum and the mean square amplitude
//   grm_2d mask data BPS GRM          stores the amplitude scaled to its maximum
//   grm_2d mask data largest BPS GRM  stores the amplitude scaled to largest
//
// Each amplitude is formed once and kept as a double; the image modes quantise it into the
// potential's own rows, which then become the output image. Scale, weight, maximum and sum stay
// in extended precision until printed.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "amplitude/grm_shared.h"
#include "imagelib/allocate.h"
#include "imagelib/error.h"
#include "imagelib/numeric.h"
#include "imagelib/operands.h"
#include "imagelib/rif.h"
#include "imagelib/sif.h"
#include "imagelib/store.h"
#include "imagelib/variant.h"

static const char kUsage[] = "usage : grm_2d mask data {{largest} BPS GRM}";

// The two images and the geometry that the differences read.
struct Images {
  RowWiseImage mask;
  RowWiseImage data;  // in the image modes, overwritten with the output samples
  int X, Y;           // last column and row index
  int o;              // twice the full-scale sample: the high electrode's ghost is o - u
};

// Difference along `axis` at the conducting pixel (x, y) holding u.
template <Axis axis>
static std::int32_t Difference(const Images &im, int u, int x, int y) {
  const auto neighbour = [&](int step) {
    const int nx = axis == AxisX ? x + step : x, ny = axis == AxisY ? y + step : y;
    return im.mask[ny][nx] ? int{im.data[ny][nx]} : u;
  };
  if constexpr (axis == AxisX) return CentralDifference(kAxis == axis, u, x, im.X, im.o, neighbour);
  if constexpr (axis == AxisY) return CentralDifference(kAxis == axis, u, y, im.Y, im.o, neighbour);
}

// Sum of the squared central differences at the conducting pixel (x, y): an exact integer.
static long double SquaredDifferences(const Images &im, int x, int y) {
  const int u = im.data[y][x];
  const long double dx = Difference<AxisX>(im, u, x, y);
  const long double dy = Difference<AxisY>(im, u, x, y);
  return dx * dx + dy * dy;
}

// Every pixel's amplitude into the buffer (0 outside the mask), the largest amplitude, and the
// mean square amplitude over the whole image (the weight holds the division by the pixel count).
static void Statistics(const Images &im, long double scale, long double weight, double **amplitude,
                       long double *maximum, long double *sum) {
  long double max = 0, total = 0;
  for (int y = 0; y <= im.Y; ++y)
    for (int x = 0; x <= im.X; ++x) {
      if (!im.mask[y][x]) {
        amplitude[y][x] = 0;
        continue;
      }
      const long double s = SquaredDifferences(im, x, y);
      total = total + s * weight;
      const long double a = std::sqrt(s) * scale;
      amplitude[y][x] = static_cast<double>(a);
      if (a > max) max = a;
    }
  *maximum = max;
  *sum = total;
}

// Quantised amplitudes into `rows`: top at or above L, else b × q rounded half up. A divisor of 0
// (self-scaled with no field anywhere) leaves every sample 0.
static void Quantise(double **amplitude, int width, int height, double L, double V, int BPS,
                     SampleRows rows) {
  const bool noField = !(V > 0);
  const std::uint16_t top = static_cast<std::uint16_t>((1u << BPS) - 1);
  const long double q = noField ? 0 : static_cast<long double>(top) / V;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const double b = amplitude[y][x];
      std::uint16_t sample = 0;
      if (!noField) sample = b >= L ? top : static_cast<std::uint16_t>(b * q + 0.5L);
      rows[y][x] = sample;
    }
}

int main(int argc, char **argv) {
  const AmplitudeForm form = ChooseForm(argc, kUsage);
  const int operands = form.operands;
  const bool imageMode = form.imageMode, fixedScale = form.fixedScale;

  Images im;
  int width, height, dataWidth, dataHeight, bps;
  ReadImageFile(argv[1], &width, &height, nullptr, &im.mask, nullptr);
  ReadImageFile(argv[2], &dataWidth, &dataHeight, &bps, &im.data, nullptr);
  if (width != dataWidth || height != dataHeight) Error("pixel number not match.");

  const double largest = fixedScale ? ReadLargestAmplitude(argv[3]) : 0;
  const int BPS = imageMode ? ReadBitsPerSample(argv[operands - 1]) : 0;
  double **amplitude = AllocateOrReport<double *>(static_cast<std::size_t>(height));
  double *values = AllocateOrReport<double>(CheckedProduct(width, height));
  for (int y = 0; y < height; ++y) amplitude[y] = values + static_cast<std::size_t>(y) * width;
  if (imageMode) {
    KeepFiles(argv + 1, 1);
    CheckImageStorable(argv[operands]);
  }

  im.X = width - 1;
  im.Y = height - 1;
  im.o = (2 << bps) - 2;
  const long double n = kAxis == AxisX ? width : height;
  const long double A = kAxis == AxisX ? height : width;
  const long double o = im.o;
  // Extended to the print, where grm_3d rounds to double at every cell: each prints the digits it
  // always has, so that results stay comparable with earlier runs; neither may take the other's.
  const long double scale = n / o;
  const long double weight = n / o / A / o;

  long double maximum, sum;
  Statistics(im, scale, weight, amplitude, &maximum, &sum);

  if (imageMode) {
    std::printf("%le\n", static_cast<double>(maximum));
    const double L = fixedScale ? largest : static_cast<double>(maximum);
    Quantise(amplitude, width, height, L, L, BPS, im.data);
    // The maximum must have gone out before the image takes its name: a line that standard output
    // did not take fails the run with nothing stored.
    DeferSingleCommit();
    StoreImageFile(argv[operands], width, height, BPS, im.data, nullptr);
    CheckStandardOutput();
    CommitSingleStore();
  } else {
    std::printf("%le\t%le\n", static_cast<double>(maximum), static_cast<double>(sum));
    CheckStandardOutput();
  }
  return 0;
}
