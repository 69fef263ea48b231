#include "imagelib/operands.h"

#include <climits>
#include <cmath>
#include <cstdlib>

#include "imagelib/error.h"
#include "imagelib/rif.h"

// Not isdigit, whose answer depends on the locale.
static bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool ReadWholeNumber(const char *operand, std::uint64_t least, std::uint64_t most,
                     std::uint64_t *value) {
  const char *p = operand;
  std::uint64_t number = 0;
  for (; IsDigit(*p); ++p) {
    const unsigned digit = static_cast<unsigned>(*p - '0');
    // Stops before number * 10 + digit passes most, so no digit string can wrap into range.
    if (digit > most || number > (most - digit) / 10) return false;
    number = number * 10 + digit;
  }
  if (p == operand || *p != '\0' || number < least) return false;
  *value = number;
  return true;
}

std::uint32_t ReadSweepCount(const char *operand) {
  std::uint64_t count;
  if (!ReadWholeNumber(operand, 0, UINT32_MAX, &count)) Error("bad relaxation iteration count.");
  return static_cast<std::uint32_t>(count);
}

// A size or block size: 1 .. 2^31 - 1, or 0 for any other operand.
static int ReadSize(const char *operand) {
  std::uint64_t size;
  return ReadWholeNumber(operand, 1, INT_MAX, &size) ? static_cast<int>(size) : 0;
}

static int ReadPixelNumber(const char *operand) {
  const int value = ReadSize(operand);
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
    *sizes[axis] = ReadSize(operands[oneForAll ? 0 : axis]);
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
  std::uint64_t bits;
  if (!ReadWholeNumber(operand, 1, 16, &bits)) Error("bad bits per sample (BPS).");
  return static_cast<int>(bits);
}

// Digits with at most one point among them and at least one digit, then an optional exponent: e or
// E, an optional sign and digits. A subset of what strtod reads, so strtod reads all of it.
static bool IsDecimalNumber(const char *text) {
  const char *p = text;
  bool digits = false;
  for (; IsDigit(*p); ++p) digits = true;
  if (*p == '.')
    for (++p; IsDigit(*p); ++p) digits = true;
  if (!digits) return false;
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!IsDigit(*p)) return false;
    while (IsDigit(*p)) ++p;
  }
  return *p == '\0';
}

double ReadLargestAmplitude(const char *operand) {
  // The form is checked on its own; the value is strtod's, so every accepted operand means what it
  // always meant, to the bit.
  const double largest = IsDecimalNumber(operand) ? std::strtod(operand, nullptr) : 0;
  if (!(largest > 0) || std::isinf(largest)) Error("bad largest amplitude.");
  return largest;
}
