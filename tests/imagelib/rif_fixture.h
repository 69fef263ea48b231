// Reader fixtures: a small valid image whose directory a test edits tag by tag, and calls of the
// reader that hand back what it returned.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "imagelib/rif.h"
#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

// One directory entry: SHORT and LONG values go through the builder's array forms (inline when
// they fit), ASCII through `text`; `raw` set writes `count` and the 4-byte value field as given.
struct TagValue {
  std::uint16_t type = tiff::kShort;
  std::vector<std::uint32_t> values;
  std::string text;
  bool raw = false;
  std::uint32_t count = 0;
  Bytes field;
};

inline TagValue Values(std::uint16_t type, std::vector<std::uint32_t> values) {
  TagValue t;
  t.type = type;
  t.values = std::move(values);
  return t;
}
inline TagValue Short(std::uint32_t v) { return Values(tiff::kShort, {v}); }
inline TagValue Long(std::uint32_t v) { return Values(tiff::kLong, {v}); }
inline TagValue Shorts(std::vector<std::uint32_t> v) { return Values(tiff::kShort, std::move(v)); }
inline TagValue Longs(std::vector<std::uint32_t> v) { return Values(tiff::kLong, std::move(v)); }
inline TagValue Ascii(const std::string &text) {
  TagValue t;
  t.type = tiff::kAscii;
  t.text = text;
  return t;
}
inline TagValue Raw(std::uint16_t type, std::uint32_t count, Bytes field) {
  TagValue t;
  t.type = type;
  t.raw = true;
  t.count = count;
  t.field = std::move(field);
  return t;
}

// A valid image: 8 bits, uncompressed, one strip unless a test says otherwise. StripOffsets and
// StripByteCounts left without values are filled in from `strips` as LONG arrays.
struct TiffFixture {
  bool big = false;
  std::map<std::uint16_t, TagValue> tags;
  std::vector<Bytes> strips;

  TiffFixture(int width, int height, int bps, std::vector<Bytes> stripData, bool bigEndian = false)
      : big(bigEndian), strips(std::move(stripData)) {
    tags[tiff::kImageWidth] = Long(width);
    tags[tiff::kImageLength] = Long(height);
    tags[tiff::kBitsPerSample] = Short(bps);
    tags[tiff::kCompression] = Short(tiff::kNone);
    tags[tiff::kPhotometric] = Short(tiff::kBlackIsZero);
    tags[tiff::kStripOffsets] = Longs({});
    tags[tiff::kSamplesPerPixel] = Short(1);
    tags[tiff::kRowsPerStrip] = Long(height);
    tags[tiff::kStripByteCounts] = Longs({});
    tags[tiff::kPlanarConfiguration] = Short(tiff::kChunky);
  }

  // Entries in ascending tag order unless `order` lists the tags to write, first to last.
  Bytes Build(const std::vector<std::uint16_t> &order = {}) const {
    TiffBuilder t(big);
    std::vector<std::uint32_t> offsets, counts;
    for (const Bytes &s : strips) {
      offsets.push_back(t.Append(s));
      counts.push_back(static_cast<std::uint32_t>(s.size()));
    }
    auto put = [&](std::uint16_t tag, const TagValue &v) {
      if (v.raw) {
        t.Entry(tag, v.type, v.count, v.field);
      } else if (v.type == tiff::kAscii) {
        t.AsciiEntry(tag, v.text);
      } else {
        std::vector<std::uint32_t> values = v.values;
        if (values.empty() && tag == tiff::kStripOffsets) values = offsets;
        if (values.empty() && tag == tiff::kStripByteCounts) values = counts;
        if (v.type == tiff::kShort)
          t.ShortsEntry(tag, std::vector<std::uint16_t>(values.begin(), values.end()));
        else
          t.LongsEntry(tag, values);
      }
    };
    if (order.empty()) {
      for (const auto &[tag, v] : tags) put(tag, v);
    } else {
      for (std::uint16_t tag : order) put(tag, tags.at(tag));
    }
    return t.Build();
  }
};

// What one read returned, samples row-major.
struct ReadBack {
  int width = -1, height = -1, bps = -1;
  std::vector<std::uint16_t> samples;
  bool hasDescription = false;
  std::string description;
};

inline ReadBack ReadAll(const std::string &path, bool rows = true, bool description = false) {
  ReadBack r;
  RowWiseImage image = nullptr;
  char *text = nullptr;
  ReadImageFile(path.c_str(), &r.width, &r.height, &r.bps, rows ? &image : nullptr,
                description ? &text : nullptr);
  if (rows) {
    for (int y = 0; y < r.height; ++y)
      r.samples.insert(r.samples.end(), image[y], image[y] + r.width);
    FreeRowWiseImage(image, r.height);
  }
  if (text) {
    r.hasDescription = true;
    r.description = text;
    std::free(text);
  }
  return r;
}

// The reader's fatal line and warning line for a path.
inline std::string FatalLine(const std::string &path, const std::string &message) {
  return path + " : " + message + "\n";
}
inline std::string WarningLine(const std::string &path, const std::string &message) {
  return path + " : " + message + " (warning).\n";
}

#define EXPECT_READ_FAILS(path, message)                               \
  EXPECT_EXIT(ReadAll(path, true, true), ::testing::ExitedWithCode(1), \
              ::testing::Eq(FatalLine(path, message)))
