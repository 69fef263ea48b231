// Numbers shared by the grid preparation programs: output images, ramp samples, nearest-neighbour
// source indices and coarse sizes.
#pragma once

#include <cstdint>

#include "imagelib/allocate.h"
#include "imagelib/sample_rows.h"

// Sample of layer k of n of the cell-centred ramp at `BPS` bits: floor((2k + 1) * F / (2n)) with
// F = 2^BPS - 1, exact in 64-bit integers ((2k + 1) * F < 2^48).
std::uint16_t RampSample(int k, int n, int BPS);

// Fill a whole image: each column x with the ramp sample of layer x of `width`, each row y with
// that of layer y of `height`, or every sample with one value.
void FillRampAlongX(SampleRows image, int width, int height, int BPS);
void FillRampAlongY(SampleRows image, int width, int height, int BPS);
void FillImage(SampleRows image, int width, int height, std::uint16_t value);

// Old size over new size, divided with a 64-bit significand and then rounded to a double.
double AxisRatio(int oldSize, int newSize);

// Old index that new index k samples: (k + 0.5) * ratio with a 64-bit significand, truncated.
// A product rounded to a double would pick other cells on exact boundaries.
int SourceIndex(int k, double ratio);

// SourceIndex(k, AxisRatio(oldSize, newSize)) for every k below newSize, in a new array; ends the
// run with "memory allocation error." when it cannot be allocated.
int *SourceIndices(int oldSize, int newSize);

// Output sample (i, j) becomes old sample (column[i], row[j]), for the width x height output.
void Resample(SampleRows out, int width, int height, SampleRows old, const int *column,
              const int *row);

// Cells along an axis of `n` fine cells cut into blocks of `b`: ceil(n / b), without the overflow
// of n + b - 1 in 32 bits.
int CoarseSize(int n, int b);

// Block I of an axis of `size` cells cut into blocks of B: its first cell and one past its last.
// The last block may be partial; 64 bits, since (I + 1) * B may pass 2^31.
inline void BlockSpan(int size, int B, int I, int *first, int *end) {
  const long long start = static_cast<long long>(I) * B;
  *first = static_cast<int>(start);
  *end = static_cast<int>(start + B < size ? start + B : size);
}

// The coarsening rule: true when any sample of block (I, J) of a width x height image cut into
// blocks of Bx x By is not 0. The block's rows are scanned in turn, each from its first column, up
// to the first such sample. Inline: called once per coarse cell, as often as once per fine cell.
inline bool BlockConducts(SampleRows image, int width, int height, int Bx, int By, int I, int J) {
  int x0, x1, y0, y1;
  BlockSpan(width, Bx, I, &x0, &x1);
  BlockSpan(height, By, J, &y0, &y1);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x)
      if (image[y][x]) return true;
  return false;
}
