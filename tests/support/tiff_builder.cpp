/*
 * Assembles TIFF files in memory in either byte order, including ones that are deliberately
 * incomplete. Values too large for a directory entry go into a data area as they are added, and
 * the entry keeps their file offset; Build then writes header, data area and directory in that
 * order. Because the data directly follows the header, an offset is final as soon as Append
 * returns it. Entries are written in the order they were added, without sorting or checking, so
 * the caller decides tag order and duplicates.
 */
#include "tests/support/tiff_builder.h"

using tiff::kHeaderSize;

Bytes TiffBuilder::Short(std::uint16_t v) const {
  if (big_) return {std::uint8_t(v >> 8), std::uint8_t(v)};
  return {std::uint8_t(v), std::uint8_t(v >> 8)};
}

Bytes TiffBuilder::Long(std::uint32_t v) const {
  if (big_)
    return {std::uint8_t(v >> 24), std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
  return {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
}

std::uint32_t TiffBuilder::Append(const Bytes &data) {
  std::uint32_t offset = kHeaderSize + static_cast<std::uint32_t>(data_.size());
  data_.insert(data_.end(), data.begin(), data.end());
  return offset;
}

std::uint32_t TiffBuilder::AppendShorts(const std::vector<std::uint16_t> &values) {
  Bytes data;
  for (std::uint16_t v : values) {
    Bytes b = Short(v);
    data.insert(data.end(), b.begin(), b.end());
  }
  return Append(data);
}

std::uint32_t TiffBuilder::AppendLongs(const std::vector<std::uint32_t> &values) {
  Bytes data;
  for (std::uint32_t v : values) {
    Bytes b = Long(v);
    data.insert(data.end(), b.begin(), b.end());
  }
  return Append(data);
}

// The value sits at the start of the field: shorter bytes are padded with zeros and longer ones
// are cut. Type and count are stored as given, even if they do not match the field.
TiffBuilder &TiffBuilder::Entry(std::uint16_t tag, std::uint16_t type, std::uint32_t count,
                                const Bytes &field) {
  Bytes f = field;
  f.resize(tiff::kValueFieldSize, 0);
  entries_.push_back({tag, type, count, f});
  return *this;
}

TiffBuilder &TiffBuilder::ShortEntry(std::uint16_t tag, std::uint16_t value) {
  return Entry(tag, tiff::kShort, 1, Short(value));
}

TiffBuilder &TiffBuilder::LongEntry(std::uint16_t tag, std::uint32_t value) {
  return Entry(tag, tiff::kLong, 1, Long(value));
}

TiffBuilder &TiffBuilder::ShortsEntry(std::uint16_t tag, const std::vector<std::uint16_t> &values) {
  const auto count = static_cast<std::uint32_t>(values.size());
  // Two shorts fill the four-byte value field; from three on, the field holds the offset of the
  // array instead.
  if (values.size() > 2) return Entry(tag, tiff::kShort, count, Long(AppendShorts(values)));
  Bytes field;
  for (std::uint16_t v : values) {
    Bytes b = Short(v);
    field.insert(field.end(), b.begin(), b.end());
  }
  return Entry(tag, tiff::kShort, count, field);
}

TiffBuilder &TiffBuilder::LongsEntry(std::uint16_t tag, const std::vector<std::uint32_t> &values) {
  const auto count = static_cast<std::uint32_t>(values.size());
  if (values.size() > 1) return Entry(tag, tiff::kLong, count, Long(AppendLongs(values)));
  return Entry(tag, tiff::kLong, count, values.empty() ? Bytes{} : Long(values[0]));
}

TiffBuilder &TiffBuilder::AsciiEntry(std::uint16_t tag, const std::string &text) {
  Bytes data(text.begin(), text.end());
  // The terminating zero counts towards the length: "abc" takes 4 bytes and stays in the field,
  // while "abcd" takes 5 and goes to the data area.
  data.push_back(0);
  const auto count = static_cast<std::uint32_t>(data.size());
  if (count > tiff::kValueFieldSize) return Entry(tag, tiff::kAscii, count, Long(Append(data)));
  return Entry(tag, tiff::kAscii, count, data);
}

// Adds both strip entries back to back, so any tag that sorts between them cannot be placed in
// order by the caller.
TiffBuilder &TiffBuilder::Strips(const std::vector<Bytes> &strips) {
  std::vector<std::uint32_t> offsets, counts;
  for (const Bytes &strip : strips) {
    offsets.push_back(Append(strip));
    counts.push_back(static_cast<std::uint32_t>(strip.size()));
  }
  LongsEntry(tiff::kStripOffsets, offsets);
  return LongsEntry(tiff::kStripByteCounts, counts);
}

Bytes TiffBuilder::Build() const {
  Bytes file;
  auto put = [&file](const Bytes &b) { file.insert(file.end(), b.begin(), b.end()); };
  const std::uint32_t directory = kHeaderSize + static_cast<std::uint32_t>(data_.size());
  put(big_ ? Bytes{'M', 'M'} : Bytes{'I', 'I'});
  put(Short(tiff::kMagic));
  // An override changes only the pointer in the header; the directory itself is still written
  // right after the data.
  put(Long(overridden_ ? directoryOverride_ : directory));
  put(data_);
  put(Short(static_cast<std::uint16_t>(entries_.size())));
  for (const DirEntry &e : entries_) {
    put(Short(e.tag));
    put(Short(e.type));
    put(Long(e.count));
    put(e.field);
  }
  // A next-directory offset of zero ends the chain of directories.
  put(Long(0));
  return file;
}

Bytes PackRow(const std::uint16_t *samples, size_t width, int bps, bool bigEndian) {
  Bytes row;
  if (bps == 8) {
    for (size_t x = 0; x < width; ++x) row.push_back(std::uint8_t(samples[x]));
  } else if (bps == 16) {
    for (size_t x = 0; x < width; ++x) {
      std::uint8_t hi = std::uint8_t(samples[x] >> 8), lo = std::uint8_t(samples[x]);
      row.push_back(bigEndian ? hi : lo);
      row.push_back(bigEndian ? lo : hi);
    }
  } else {
    // Other depths are packed from the highest bit down with no gaps between samples, and the row
    // is rounded up to whole bytes. At 4 bits, samples 0xA and 0x3 make the byte 0xA3; at 1 bit,
    // 10 samples take (10 + 7) / 8 = 2 bytes, the last 6 bits zero.
    row.assign((width * bps + 7) / 8, 0);
    size_t bit = 0;
    for (size_t x = 0; x < width; ++x)
      for (int b = bps - 1; b >= 0; --b, ++bit)
        if ((samples[x] >> b) & 1) row[bit / 8] |= std::uint8_t(0x80 >> (bit % 8));
  }
  return row;
}

Bytes UncompressedTiff(int width, int height, int bps, const std::vector<std::uint16_t> &samples,
                       bool bigEndian, int rps) {
  // Zero or less means a single strip. Otherwise the last strip may be short: height 5 with 2 rows
  // per strip gives 2, 2 and 1 rows.
  if (rps <= 0) rps = height;
  TiffBuilder t(bigEndian);
  std::vector<Bytes> strips;
  for (int y = 0; y < height; ++y) {
    if (y % rps == 0) strips.emplace_back();
    Bytes row = PackRow(&samples[static_cast<size_t>(y) * width], width, bps, bigEndian);
    strips.back().insert(strips.back().end(), row.begin(), row.end());
  }
  // Strips() is not used here because the samples-per-pixel and rows-per-strip tags have to come
  // between the offsets and the byte counts.
  std::vector<std::uint32_t> offsets, counts;
  for (const Bytes &strip : strips) {
    offsets.push_back(t.Append(strip));
    counts.push_back(static_cast<std::uint32_t>(strip.size()));
  }
  // Tags in ascending order, as readers other than ours expect.
  t.LongEntry(tiff::kImageWidth, width)
      .LongEntry(tiff::kImageLength, height)
      .ShortEntry(tiff::kBitsPerSample, bps)
      .ShortEntry(tiff::kCompression, tiff::kNone)
      .ShortEntry(tiff::kPhotometric, tiff::kBlackIsZero)
      .LongsEntry(tiff::kStripOffsets, offsets)
      .ShortEntry(tiff::kSamplesPerPixel, 1)
      .LongEntry(tiff::kRowsPerStrip, rps)
      .LongsEntry(tiff::kStripByteCounts, counts)
      .ShortEntry(tiff::kPlanarConfiguration, tiff::kChunky);
  return t.Build();
}

// Packs codes highest bit first, with fewer than 8 bits waiting between codes. Bits already
// written stay in the window, but the byte cast cuts them off. Codes 256 and 257 at 9 bits each
// give 0x80, 0x40 and, after padding the last 2 bits with zeros, 0x40. Widths must stay below 32
// for the mask's shift.
Bytes PackCodes(const std::vector<std::pair<std::uint32_t, int>> &codes) {
  Bytes out;
  std::uint64_t window = 0;
  int have = 0;
  for (const auto &[code, width] : codes) {
    window = (window << width) | (code & ((1u << width) - 1));
    have += width;
    while (have >= 8) {
      have -= 8;
      out.push_back(std::uint8_t(window >> have));
    }
  }
  if (have > 0) out.push_back(std::uint8_t(window << (8 - have)));
  return out;
}

// Claims dimensions without strips or samples, so even a huge image size costs only 8 + 2 + 3 * 12
// + 4 = 50 bytes.
Bytes HeaderOnlyTiff(std::uint32_t width, std::uint32_t height, int bps) {
  TiffBuilder t;
  t.LongEntry(tiff::kImageWidth, width)
      .LongEntry(tiff::kImageLength, height)
      .ShortEntry(tiff::kBitsPerSample, bps);
  return t.Build();
}
