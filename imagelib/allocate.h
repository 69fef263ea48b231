// Allocation for the image programs: every size is a 64-bit product checked for overflow, and a
// request that cannot be met ends the run with the programs' shared message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imagelib/error.h"
#include "imagelib/sample_rows.h"

// a * b, or "memory allocation error." when the product does not fit an allocation at all.
inline std::size_t CheckedProduct(std::size_t a, std::size_t b) {
  std::size_t product;
  if (__builtin_mul_overflow(a, b, &product) || product > PTRDIFF_MAX)
    Error("memory allocation error.");
  return product;
}

// `count` uninitialised elements of T.
template <typename T>
T *AllocateOrReport(std::size_t count) {
  void *block = std::malloc(CheckedProduct(count, sizeof(T)));
  if (!block) Error("memory allocation error.");
  return static_cast<T *>(block);
}

// `count` elements of T, all bits zero.
template <typename T>
T *AllocateZeroedOrReport(std::size_t count) {
  CheckedProduct(count, sizeof(T));
  void *block = std::calloc(count, sizeof(T));
  if (!block) Error("memory allocation error.");
  return static_cast<T *>(block);
}

// A block image of `height` rows of `width` samples (sample_rows.h), samples not cleared.
inline BlockImage AllocateBlockImage(int width, int height) {
  BlockImage rows = AllocateOrReport<std::uint16_t *>(static_cast<std::size_t>(height));
  const std::size_t stride = static_cast<std::size_t>(width);
  std::uint16_t *block = AllocateOrReport<std::uint16_t>(CheckedProduct(stride, height));
  for (int y = 0; y < height; ++y) rows[y] = block + static_cast<std::size_t>(y) * stride;
  return rows;
}
