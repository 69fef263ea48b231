// Builds TIFF files byte by byte, so a test fixture holds exactly the fault it shows: the header in
// either byte order, directory entries with any tag, type, count and value field (in the order they
// are added, duplicates kept), and data blocks such as strips and value arrays.
//
// Layout of Build(): the 8-byte header, then the data blocks in the order appended, then the
// directory (entry count, entries, a next-directory offset of 0).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imagelib/tiff_format.h"

using Bytes = std::vector<std::uint8_t>;

class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : big_(bigEndian) {}

  bool bigEndian() const { return big_; }

  // Numbers in the file's byte order.
  Bytes Short(std::uint16_t v) const;
  Bytes Long(std::uint32_t v) const;

  // Appends a data block after the header and returns its file offset.
  std::uint32_t Append(const Bytes &data);
  std::uint32_t AppendShorts(const std::vector<std::uint16_t> &values);
  std::uint32_t AppendLongs(const std::vector<std::uint32_t> &values);

  // An entry with a raw 4-byte value field.
  TiffBuilder &Entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                     const Bytes &field);
  // SHORT count 1 (value in the first two bytes of the field) and LONG count 1.
  TiffBuilder &ShortEntry(std::uint16_t tag, std::uint16_t value);
  TiffBuilder &LongEntry(std::uint16_t tag, std::uint32_t value);
  // Arrays: inline when they fit 4 bytes, otherwise appended and pointed at.
  TiffBuilder &ShortsEntry(std::uint16_t tag, const std::vector<std::uint16_t> &values);
  TiffBuilder &LongsEntry(std::uint16_t tag, const std::vector<std::uint32_t> &values);
  // ASCII text with its NUL counted; inline when it fits 4 bytes.
  TiffBuilder &AsciiEntry(std::uint16_t tag, const std::string &text);
  // Appends each strip and adds StripOffsets and StripByteCounts as LONG arrays.
  TiffBuilder &Strips(const std::vector<Bytes> &strips);

  // The directory offset written in the header; by default the directory's own position.
  void SetDirectoryOffset(std::uint32_t offset) { directoryOverride_ = offset, overridden_ = true; }

  Bytes Build() const;

 private:
  struct DirEntry {
    std::uint16_t tag, type;
    std::uint32_t count;
    Bytes field;
  };
  bool big_;
  Bytes data_;  // everything after the header, before the directory
  std::vector<DirEntry> entries_;
  std::uint32_t directoryOverride_ = 0;
  bool overridden_ = false;
};

// The bytes of one row of samples as an uncompressed strip stores them: 8 bits one byte each,
// 16 bits two bytes in the given byte order, other depths packed most significant bit first with
// the row padded to a whole byte.
Bytes PackRow(const std::uint16_t *samples, size_t width, int bps, bool bigEndian);

// A complete uncompressed, single-channel image (MinIsBlack) of `rps` rows per strip, in the order
// of entries that writers use. `samples` is row-major.
Bytes UncompressedTiff(int width, int height, int bps, const std::vector<std::uint16_t> &samples,
                       bool bigEndian = false, int rps = 0);

// Codes packed most significant bit first; each pair is (code, width in bits). The last byte is
// padded with zero bits.
Bytes PackCodes(const std::vector<std::pair<std::uint32_t, int>> &codes);

// A file with only the header tags that a listing reads (width, height, bits per sample), for sizes
// that no file could hold samples for.
Bytes HeaderOnlyTiff(std::uint32_t width, std::uint32_t height, int bps = 16);
