/*
 * Computes ramp samples and the index tables that turn nearest-neighbour resampling into plain
 * lookups. The ratio of old to new size yields one source index per new column or row, and
 * Resample copies through those tables unchecked, so they must be built from the old image's own
 * sizes.
 */
#include "prep/grid.h"

#include <cstring>

#include "imagelib/numeric.h"

std::uint16_t RampSample(int k, int n, int BPS) {
  std::uint64_t full = (std::uint64_t{1} << BPS) - 1;
  // For n = 2 at 8 bits, k = 0 gives 255 / 4 = 63 and k = 1 gives 765 / 4 = 191.
  std::uint64_t odd = 2 * static_cast<std::uint64_t>(k) + 1;
  return static_cast<std::uint16_t>(odd * full / (2 * static_cast<std::uint64_t>(n)));
}

void FillRampAlongX(SampleRows image, int width, int height, int BPS) {
  // Row 0 is the source of the copies below, so it comes first and height must be at least 1.
  for (int x = 0; x < width; ++x) image[0][x] = RampSample(x, width, BPS);
  for (int y = 1; y < height; ++y)
    std::memcpy(image[y], image[0], static_cast<size_t>(width) * sizeof **image);
}

void FillRampAlongY(SampleRows image, int width, int height, int BPS) {
  for (int y = 0; y < height; ++y) {
    std::uint16_t value = RampSample(y, height, BPS);
    for (int x = 0; x < width; ++x) image[y][x] = value;
  }
}

void FillImage(SampleRows image, int width, int height, std::uint16_t value) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image[y][x] = value;
}

double AxisRatio(int oldSize, int newSize) {
  long double quotient = static_cast<long double>(oldSize) / static_cast<long double>(newSize);
  return static_cast<double>(quotient);
}

int SourceIndex(int k, double ratio) {
  long double centre = static_cast<long double>(k) + 0.5L;
  long double product = centre * static_cast<long double>(ratio);
  // From 5 cells to 2 the ratio 2.5 gives 1.25 and 3.75, hence old cells 1 and 3.
  return static_cast<int>(product);
}

int *SourceIndices(int oldSize, int newSize) {
  int *index = AllocateOrReport<int>(static_cast<size_t>(newSize));
  double ratio = AxisRatio(oldSize, newSize);
  for (int k = 0; k < newSize; ++k) index[k] = SourceIndex(k, ratio);
  return index;
}

void Resample(SampleRows out, int width, int height, SampleRows old, const int *column,
              const int *row) {
  for (int j = 0; j < height; ++j) {
    const std::uint16_t *source = old[row[j]];
    std::uint16_t *target = out[j];
    for (int i = 0; i < width; ++i) target[i] = source[column[i]];
  }
}

int CoarseSize(int n, int b) { return static_cast<int>((static_cast<long long>(n) + b - 1) / b); }
