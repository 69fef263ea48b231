// Test side of the writer: its in-memory core, and a small independent TIFF reader (directory
// parser, plain LZW decoder, bit-by-bit row packing) to check what it writes without going through
// rif.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imagelib/sample_rows.h"
#include "imagelib/sif_sink.h"
#include "tests/support/testutil.h"

using Bytes = std::vector<std::uint8_t>;

// The bytes the writer produces for the image, collected in memory.
Bytes StoreInMemory(const Image &image, const char *description = nullptr);

// Row pointers into a copy of the image's samples (block allocation, as the programs use).
struct RowsOf {
  explicit RowsOf(const Image &image);
  std::vector<std::uint16_t> samples;
  std::vector<std::uint16_t *> rows;
};

bool HostIsLittleEndian();

// Index of the first byte where the two differ, or -1 when equal; for readable failure messages.
long FirstDifference(const Bytes &a, const Bytes &b);
std::string Hex(const Bytes &bytes, std::size_t from = 0, std::size_t count = SIZE_MAX);

struct Entry {
  std::uint16_t tag, type;
  std::uint32_t count;
  std::uint8_t value[4];
};

// Header and first directory of a TIFF file in either byte order; throws on a malformed file.
struct TiffView {
  const Bytes *file = nullptr;
  bool little = true;
  std::uint32_t directory = 0;
  std::vector<Entry> entries;
  std::uint32_t nextDirectory = 0;

  std::uint32_t U16(std::size_t at) const;
  std::uint32_t U32(std::size_t at) const;
  const Entry *Find(std::uint16_t tag) const;  // null when absent
  // The values of a SHORT or LONG entry, from its value field or the offset it holds.
  std::vector<std::uint32_t> Values(std::uint16_t tag) const;
  std::uint32_t Value(std::uint16_t tag) const;  // the single value; throws unless count is 1
};
TiffView ParseTiff(const Bytes &file);

// One LZW strip decoded by the plain TIFF rules (early width change); throws on any irregularity:
// no leading clear code, a bad code, a missing end code, bytes or set bits after the end code.
struct LzwStrip {
  Bytes data;
  std::vector<std::size_t>
      codesBeforeClear;          // for each clear code inside the strip: codes since the last
  std::vector<int> clearWidths;  // and the width it was read at
  int endWidth = 0;              // width of the end-of-information code
};
LzwStrip DecodeLzwStrip(const std::uint8_t *strip, std::size_t size);

// The rows packed as a TIFF strip holds them: most significant bit first, each row byte-aligned,
// 16-bit samples in the given byte order.
Bytes PackRows(const Image &image, int firstRow, int rowCount, bool little);

// The image of a file with no compression or LZW, every strip decoded here; throws on
// irregularities.
Image DecodeImage(const Bytes &file);

// An image of random samples below 2^bps, the same for the same seed.
Image RandomImage(int width, int height, int bps, unsigned seed);
