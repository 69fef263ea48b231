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
