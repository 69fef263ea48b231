// TIFF numbers as the format fixes them, shared by the reader, the writer and the test fixtures so
// that a tag or a code has one spelling everywhere.
#pragma once

#include <cstdint>

namespace tiff {

// Header: "II" or "MM", the magic number, the offset of the first directory.
constexpr std::uint16_t kMagic = 42;
constexpr std::uint32_t kHeaderSize = 8;
// A directory entry: tag, type, count, and a 4-byte value field that holds the values when they
// fit.
constexpr std::uint32_t kEntrySize = 12;
constexpr std::uint32_t kValueFieldSize = 4;

enum Type : std::uint16_t { kAscii = 2, kShort = 3, kLong = 4 };

enum Tag : std::uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kFillOrder = 266,
  kImageDescription = 270,
  kStripOffsets = 273,
  kSamplesPerPixel = 277,
  kRowsPerStrip = 278,
  kStripByteCounts = 279,
  kPlanarConfiguration = 284,
  kPredictor = 317,
};

enum Compression : std::uint16_t { kNone = 1, kLZW = 5, kPackBits = 32773 };

enum Photometric : std::uint16_t {
  kWhiteIsZero = 0,
  kBlackIsZero = 1,
  kRGB = 2,
  kPalette = 3,
  kTransparencyMask = 4,
};

// Which end of a byte holds the first bit of the data.
enum FillOrder : std::uint16_t { kHighBitFirst = 1, kLowBitFirst = 2 };

enum Predictor : std::uint16_t { kNoPredictor = 1, kHorizontalDifferencing = 2 };

// One sample per pixel makes chunky and planar alike; only 1 is read or written.
enum PlanarConfiguration : std::uint16_t { kChunky = 1, kPlanar = 2 };

// LZW: codes below 256 are bytes, then two control codes, then the table's strings. Codes start
// 9 bits wide and grow to 12.
namespace lzw {
constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirst = 258;  // first table code
constexpr int kMinBits = 9;
constexpr int kMaxBits = 12;
constexpr int kLimit = 1 << kMaxBits;  // one past the last code
}  // namespace lzw

}  // namespace tiff
