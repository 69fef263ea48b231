// Fixtures for the grid preparation tests: input TIFF files built byte by byte by the test builder,
// so the inputs do not depend on the suite's writer and a file can be damaged on purpose.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

// Shown in failures as its size, depth and rows.
inline void PrintTo(const Image &image, std::ostream *os) {
  *os << image.width << "x" << image.height << ", " << image.bps << " bits:";
  for (int y = 0; y < image.height && y < 16; y++) {
    *os << "\n   ";
    for (int x = 0; x < image.width && x < 16; x++) *os << " " << image.at(x, y);
  }
}

// Little-endian TIFF of the image, uncompressed in one strip. A damaged file holds only the tags
// that a listing reads (width, height, bits per sample): its header reads, its samples do not. An
// image without samples gives such a header too, for sizes too large to store.
inline Bytes TiffBytes(const Image &image, bool damaged = false) {
  if (damaged || image.samples.empty()) return HeaderOnlyTiff(image.width, image.height, image.bps);
  return UncompressedTiff(image.width, image.height, image.bps, image.samples);
}

inline void PutImage(const std::string &path, const Image &image, bool damaged = false) {
  WriteBytes(path, TiffBytes(image, damaged));
}

// Runs a program and expects it to fail with exactly one line on standard error.
#define EXPECT_FAILS_WITH(result, line)                                    \
  do {                                                                     \
    RunResult r_ = (result);                                               \
    EXPECT_EQ(r_.status, 1);                                               \
    EXPECT_EQ(WithoutSanitizerWarnings(r_.err), std::string(line) + "\n"); \
    EXPECT_EQ(r_.out, "");                                                 \
  } while (0)

#define EXPECT_SUCCEEDS(result) \
  do {                          \
    RunResult r_ = (result);    \
    EXPECT_EQ(r_.status, 0);    \
    EXPECT_EQ(r_.err, "");      \
    EXPECT_EQ(r_.out, "");      \
  } while (0)
