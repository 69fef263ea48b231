#include "imagelib/operands.h"

#include <climits>
#include <cstdlib>

#include "imagelib/error.h"
#include "imagelib/rif.h"

int ReadPositive(const char *operand) {
  // strtoll saturates instead of overflowing, so every out-of-range operand lands outside 1 ..
  // INT_MAX.
  const long long value = std::strtoll(operand, nullptr, 10);
  if (value < 1 || value > INT_MAX) return 0;
  return static_cast<int>(value);
}

static int ReadPixelNumber(const char *operand) {
  const int value = ReadPositive(operand);
  if (value == 0) Error("bad pixel number.");
  return value;
}

void GridFromNumbers(char *const *operands, int *Nx, int *Ny) {
  *Nx = ReadPixelNumber(operands[0]);
  *Ny = ReadPixelNumber(operands[1]);
}

void GridFromNumbers(char *const *operands, int *Nx, int *Ny, int *Nz) {
  GridFromNumbers(operands, Nx, Ny);
  *Nz = ReadPixelNumber(operands[2]);
}

void GridFromMaskImage(char *mask, int *Nx, int *Ny) {
  ReadImageFile(mask, Nx, Ny, nullptr, nullptr, nullptr);
  KeepFiles(&mask, 1);
}

// One message whichever size is bad, so every size is read first.
static void ReadBlocks(char *const *operands, bool oneForAll, int *const *sizes, int count) {
  bool bad = false;
  for (int axis = 0; axis < count; ++axis) {
    *sizes[axis] = ReadPositive(operands[oneForAll ? 0 : axis]);
    bad = bad || *sizes[axis] == 0;
  }
  if (bad) Error("bad block size.");
}

void ReadBlockSizes(char *const *operands, bool oneForAll, int *Bx, int *By) {
  int *const sizes[] = {Bx, By};
  ReadBlocks(operands, oneForAll, sizes, 2);
}

void ReadBlockSizes(char *const *operands, bool oneForAll, int *Bx, int *By, int *Bz) {
  int *const sizes[] = {Bx, By, Bz};
  ReadBlocks(operands, oneForAll, sizes, 3);
}

int ReadBitsPerSample(const char *operand) {
  const int bits = ReadPositive(operand);
  if (bits < 1 || bits > 16) Error("bad bits per sample (BPS).");
  return bits;
}

double ReadLargestAmplitude(const char *operand) {
  const double largest = std::strtod(operand, nullptr);
  if (!(largest > 0)) Error("bad largest amplitude.");
  return largest;
}
