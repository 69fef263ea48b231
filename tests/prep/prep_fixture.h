// Fixtures for the grid preparation tests: input TIFF files built byte by byte (uncompressed, one
// strip), so the inputs do not depend on the suite's writer and a strip can be damaged on purpose.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

// Shown in failures as its size, depth and rows.
inline void PrintTo(const Image &image, std::ostream *os) {
  *os << image.width << "x" << image.height << ", " << image.bps << " bits:";
  for (int y = 0; y < image.height && y < 16; y++) {
    *os << "\n   ";
    for (int x = 0; x < image.width && x < 16; x++) *os << " " << image.at(x, y);
  }
}

// Little-endian TIFF of the image: 16-bit samples in that byte order, other depths packed into
// rows most significant bit first. A damaged file has its
// strip offset pointing past the end of the file: its header reads, its samples do not. An image
// without samples gives a header alone, for sizes too large to store.
inline std::vector<std::uint8_t> TiffBytes(const Image &image, bool damaged = false) {
  std::vector<std::uint8_t> strip;
  for (int y = 0; y < image.height && !image.samples.empty(); y++) {
    std::uint32_t window = 0;
    int bits = 0;
    for (int x = 0; x < image.width && image.bps == 16; x++) {
      strip.push_back(image.at(x, y) & 0xff);
      strip.push_back(image.at(x, y) >> 8);
    }
    for (int x = 0; x < image.width && image.bps != 16; x++) {
      window = (window << image.bps) | image.at(x, y);
      bits += image.bps;
      while (bits >= 8) {
        strip.push_back(static_cast<std::uint8_t>(window >> (bits - 8)));
        bits -= 8;
      }
    }
    if (bits > 0) strip.push_back(static_cast<std::uint8_t>(window << (8 - bits)));
  }
  std::vector<std::uint8_t> bytes{'I', 'I', 42, 0};
  auto put16 = [&bytes](std::uint32_t v) {
    bytes.push_back(v & 0xff);
    bytes.push_back((v >> 8) & 0xff);
  };
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xffff);
    put16(v >> 16);
  };
  const std::uint32_t entries = 9;
  const std::uint32_t stripOffset = 8 + 2 + entries * 12 + 4;
  put32(8);
  put16(entries);
  auto entry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    put16(tag);
    put16(type);
    put32(1);
    if (type == 3) {
      put16(value);
      put16(0);
    } else {
      put32(value);
    }
  };
  entry(256, 4, image.width);
  entry(257, 4, image.height);
  entry(258, 3, image.bps);
  entry(259, 3, 1);
  entry(262, 3, 1);
  entry(273, 4, damaged ? stripOffset + 0x100000 : stripOffset);
  entry(277, 3, 1);
  entry(278, 4, image.height);
  entry(279, 4, static_cast<std::uint32_t>(strip.size()));
  put32(0);
  bytes.insert(bytes.end(), strip.begin(), strip.end());
  return bytes;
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
