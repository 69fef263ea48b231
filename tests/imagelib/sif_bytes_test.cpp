// The writer's bytes: worked examples byte for byte, the file layout for every strip sizing, and
// the LZW code stream checked by an independent decoder.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "imagelib/sif.h"
#include "imagelib/sif_sink.h"
#include "imagelib/tiff_format.h"
#include "tests/imagelib/sif_tiff.h"
#include "tests/support/testutil.h"

namespace {

// Stores images through the TIFF writer in memory and judges the bytes in two ways. Small images
// are compared with bytes written out by hand or assembled by OneByOneFile; larger ones go through
// ExpectWellFormed, which recomputes the layout from the image's size, walks the strips in file
// order and decodes them back to samples. The later tests call StoreImageSink directly with
// callbacks that record, refuse or collect the writes, to pin the order of writes, the stop on
// refusal and the reading of the caller's rows. Tests share no state; the context pointer carries
// what a callback gathers.
Image RowImage(std::vector<std::uint16_t> samples, int bps) {
  return Image{static_cast<int>(samples.size()), 1, bps, std::move(samples)};
}

// Little-endian pieces of an expected file.
void Add16(Bytes &b, std::uint32_t v) {
  // The casts keep the low byte of each operand, low byte first: 0x0102 becomes 02 01. Bits above
  // the sixteenth are dropped, so a wider value must go through Add32.
  b.insert(b.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
}
// The low half goes first, so 0x12345678 becomes 78 56 34 12.
void Add32(Bytes &b, std::uint32_t v) {
  Add16(b, v & 0xFFFF);
  Add16(b, v >> 16);
}
// Appends one 12-byte directory entry. Writing the value with Add32 suits both types in
// little-endian order: a SHORT 1 becomes 01 00 00 00, the same bytes as a LONG 1. In big-endian
// order the two would differ, which is one reason the worked examples are tied to the host's byte
// order.
void AddEntry(Bytes &b, std::uint16_t tag, std::uint16_t type, std::uint32_t count,
              std::uint32_t value) {
  Add16(b, tag);
  Add16(b, type);
  Add32(b, count);
  Add32(b, value);  // a SHORT lies in the first two bytes, the next two are zero
}

// Reports the first differing offset with 16 bytes from each side instead of dumping whole files.
// The arguments are evaluated once to compare and again if the message is built, so they must be
// repeatable and free of side effects. A braced list with commas must stand inside parentheses, or
// the preprocessor splits it into several arguments.
#define EXPECT_SAME_BYTES(expected, actual)                                                  \
  do {                                                                                       \
    const long at = FirstDifference(expected, actual);                                       \
    EXPECT_EQ(at, -1) << "sizes " << (expected).size() << " and " << (actual).size()         \
                      << "; from the first difference:\n expected " << Hex(expected, at, 16) \
                      << "\n actual   " << Hex(actual, at, 16);                              \
  } while (0)

// A macro and not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper, and the test would run on.
#define SKIP_UNLESS_LITTLE_ENDIAN() \
  if (!HostIsLittleEndian()) GTEST_SKIP() << "worked examples are given for a little-endian host"

// The 1 x 1 bilevel file around a given strip, with the description's block at 8 and its entry.
Bytes OneByOneFile(const Bytes &strip, const char *description) {
  // L counts the terminating NUL. A null description gives 0 and no entry at all, while an empty
  // one gives 1 and still gets an entry.
  const std::uint32_t L =
      description ? static_cast<std::uint32_t>(std::string(description).size() + 1) : 0;
  Bytes block;
  // Up to four bytes fit in the entry itself, so only a longer text gets a block ahead of the
  // strip. The NUL is copied with the text, and an odd L gets a pad byte so that the strip starts
  // at an even offset: "abcd" has L 5, fills 6 bytes and puts the strip at 14.
  if (L > 4) {
    block.assign(description, description + L);
    if (L % 2) block.push_back(0);
  }
  const std::uint32_t S = 8 + static_cast<std::uint32_t>(block.size());
  // The directory follows the strip, rounded up to an even offset: a 4-byte strip at 8 puts it at
  // 12, and a 9-byte strip at 8 would put it at 18.
  const std::uint32_t D = S + static_cast<std::uint32_t>(strip.size() + strip.size() % 2);
  Bytes file{'I', 'I'};
  Add16(file, 42);
  Add32(file, D);
  file.insert(file.end(), block.begin(), block.end());
  file.insert(file.end(), strip.begin(), strip.end());
  if (strip.size() % 2) file.push_back(0);
  Add16(file, description ? 11 : 10);
  AddEntry(file, tiff::kImageWidth, tiff::kShort, 1, 1);
  AddEntry(file, tiff::kImageLength, tiff::kShort, 1, 1);
  AddEntry(file, tiff::kBitsPerSample, tiff::kShort, 1, 1);
  AddEntry(file, tiff::kCompression, tiff::kShort, 1, tiff::kLZW);
  AddEntry(file, tiff::kPhotometric, tiff::kShort, 1, tiff::kWhiteIsZero);
  // The description's tag is 270, between photometric (262) and strip offsets (273), and entries
  // must stand in ascending tag order, so it has to be added exactly here.
  if (description) {
    Add16(file, tiff::kImageDescription);
    Add16(file, tiff::kAscii);
    Add32(file, L);
    if (L > 4) {
      Add32(file, 8);
    } else {
      // A short text lies left-justified in the value field with zeros behind it: "abc" gives 61
      // 62 63 00, and the empty text gives four zeros.
      for (std::uint32_t i = 0; i < 4; ++i)
        file.push_back(i < L ? std::uint8_t(description[i]) : 0);
    }
  }
  AddEntry(file, tiff::kStripOffsets, tiff::kLong, 1, S);
  AddEntry(file, tiff::kSamplesPerPixel, tiff::kShort, 1, 1);
  // A one-pixel row packs into one byte, so 8192 rows fit in a strip's 8192 bytes. The entry holds
  // this capacity, not the image's height of 1.
  AddEntry(file, tiff::kRowsPerStrip, tiff::kLong, 1, 8192);
  AddEntry(file, tiff::kStripByteCounts, tiff::kLong, 1, static_cast<std::uint32_t>(strip.size()));
  AddEntry(file, tiff::kPlanarConfiguration, tiff::kShort, 1, tiff::kChunky);
  Add32(file, 0);
  return file;
}

// The strip can be followed by hand: the 9-bit codes 256 (clear), 0 and 257 (end) are 100000000
// 000000000 100000001, which with five zero bits gives 80 00 20 20.
TEST(StoreImageBytes, OneBilevelPixelIsTheWorkedExample) {
  SKIP_UNLESS_LITTLE_ENDIAN();
  const Bytes zero = {0x49, 0x49, 0x2A, 0x00, 0x0C, 0x00, 0x00, 0x00,  // "II", 42, directory at 12
                      0x80, 0x00, 0x20, 0x20,                          // clear, 0, end; 5 zero bits
                      0x0A, 0x00,                                      // 10 entries
                      0x00, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x00, 0x00,  // width 1
                      0x01, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x00, 0x00,  // height 1
                      0x02, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x00, 0x00,  // 1 bit
                      0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x05, 0x00, 0x00, 0x00,  // LZW
                      0x06, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00, 0x00,  // WhiteIsZero
                      0x11, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x08, 0x00, 0x00, 0x00,  // strip at 8
                      0x15, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x00, 0x00,  // 1 sample
                      0x16, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x00, 0x20, 0x00, 0x00,  // 8192 rows per strip
                      0x17, 0x01, 0x04, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x04, 0x00, 0x00, 0x00,  // 4 bytes
                      0x1C, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00,
                      0x01, 0x00, 0x00, 0x00,  // contiguous
                      0x00, 0x00, 0x00, 0x00};
  // Guards the table above against a typing slip: 8 header bytes, 4 strip bytes, 2 for the entry
  // count, 10 x 12 for the entries and 4 for the next directory make 138.
  ASSERT_EQ(zero.size(), 138u);
  const Bytes actual = StoreInMemory(RowImage({0}, 1));
  EXPECT_SAME_BYTES(zero, actual);

  Bytes one = zero;
  // The single pixel is the top bit of its byte, so the middle code becomes 128, or 010000000. Its
  // one set bit lands in the second strip byte, at file offset 9, and the strip's other bytes stay
  // as they were.
  one[9] = 0x20;  // the code of byte 0x80
  EXPECT_SAME_BYTES(one, StoreInMemory(RowImage({1}, 1)));
}

// The samples become the bytes 01 00 02 00 FF FF. No pair repeats, so each byte has its own code;
// with clear and end that is 8 codes of 9 bits, 72 bits or exactly 9 bytes. The odd size is what
// brings the pad byte into play.
TEST(StoreImageBytes, SixteenBitStripIsTheWorkedExample) {
  SKIP_UNLESS_LITTLE_ENDIAN();
  const Bytes file = StoreInMemory(RowImage({1, 2, 65535}, 16));
  const Bytes strip = {0x80, 0x00, 0x40, 0x00, 0x20, 0x03, 0xFD, 0xFF, 0x01};
  // Must come before the slices: the strip ends at 17 and the pad byte is read at 17, so a shorter
  // file would be read out of bounds.
  ASSERT_GE(file.size(), 18u);
  EXPECT_SAME_BYTES(strip, Bytes(file.begin() + 8, file.begin() + 17));
  EXPECT_EQ(file[17], 0) << "pad byte";
  const TiffView view = ParseTiff(file);
  EXPECT_EQ(view.directory, 18u);
  EXPECT_EQ(view.Value(tiff::kStripByteCounts), 9u) << "the pad byte is not counted";
  EXPECT_EQ(file.size(), 18u + 2 + 10 * 12 + 4);
}

// One description and the offset where the strip must then start. The output operator makes test
// listings show the quoted text.
struct DescriptionCase {
  const char *text;
  std::uint32_t dataStart;
  friend std::ostream &operator<<(std::ostream &out, const DescriptionCase &c) {
    return out << '"' << c.text << '"';
  }
};

class StoreImageDescription : public ::testing::TestWithParam<DescriptionCase> {};

// The whole file is compared first; then the strip's offset is held against the literal number of
// the case, so that a slip in OneByOneFile's own arithmetic cannot pass unnoticed.
TEST_P(StoreImageDescription, LiesInTheEntryOrAtEightWithItsNul) {
  SKIP_UNLESS_LITTLE_ENDIAN();
  const DescriptionCase c = GetParam();
  const Bytes file = StoreInMemory(RowImage({0}, 1), c.text);
  EXPECT_SAME_BYTES(OneByOneFile({0x80, 0x00, 0x20, 0x20}, c.text), file);
  EXPECT_EQ(ParseTiff(file).Value(tiff::kStripOffsets), c.dataStart);
}

INSTANTIATE_TEST_SUITE_P(Lengths, StoreImageDescription,
                         ::testing::Values(DescriptionCase{"", 8}, DescriptionCase{"abc", 8},
                                           DescriptionCase{"abcd", 14},    // L 5: pad byte
                                           DescriptionCase{"abcde", 14}),  // L 6: none
                         [](const auto &info) {
                           // Names within a suite must be unique, so two descriptions of equal
                           // length cannot both be listed here.
                           return "Length" + std::to_string(std::string(info.param.text).size());
                         });

// Everything a writer's file must satisfy, read independently: header, entries in order with their
// types, even offsets, pad bytes, the two arrays, each strip's code stream and the samples.
void ExpectWellFormed(const Bytes &file, const Image &image, const char *description = nullptr) {
  // The caller must pass the description that the file was stored with, or null for none: it
  // decides the number of entries, the position of those after it and where the strips begin.
  const TiffView view = ParseTiff(file);
  EXPECT_EQ(view.little, HostIsLittleEndian());
  // Bytes in a packed row, rounded up: 13 samples of 12 bits are 156 bits, hence 20 bytes. The
  // widening comes before the product so that a wide image cannot overflow int.
  const std::uint64_t R = (static_cast<std::uint64_t>(image.width) * image.bps + 7) / 8;
  // As many whole rows as fit in 8192 bytes, but at least one: R 20 gives 409, R 4097 gives 1.
  // Without the first branch a row longer than 8192 bytes would give 0, and the next line would
  // divide by it.
  const std::uint64_t P = R > 8192 ? 1 : 8192 / R;
  // Rounded up, so that a short last strip counts: 700 rows at 409 per strip make 2 strips.
  const std::uint64_t K = (image.height + P - 1) / P;
  const std::uint64_t L = description ? std::string(description).size() + 1 : 0;

  std::vector<std::uint16_t> tags;
  for (const Entry &e : view.entries) tags.push_back(e.tag);
  std::vector<std::uint16_t> expected = {tiff::kImageWidth,      tiff::kImageLength,
                                         tiff::kBitsPerSample,   tiff::kCompression,
                                         tiff::kPhotometric,     tiff::kStripOffsets,
                                         tiff::kSamplesPerPixel, tiff::kRowsPerStrip,
                                         tiff::kStripByteCounts, tiff::kPlanarConfiguration};
  if (description) expected.insert(expected.begin() + 5, tiff::kImageDescription);
  // Fixes both the set of tags and their order. It has to stop the function on failure, because
  // the lookups below dereference what Find returns and the fixed positions 5 and 6 rely on this
  // order.
  ASSERT_EQ(tags, expected);
  auto expectEntry = [&](std::uint16_t tag, std::uint16_t type, std::uint32_t count) {
    const Entry *e = view.Find(tag);
    EXPECT_EQ(e->type, type) << "tag " << tag;
    EXPECT_EQ(e->count, count) << "tag " << tag;
    if (type == tiff::kShort) {
      // The entry's index follows from its address within the vector. Past the 2-byte entry count
      // and the 12-byte entries before it, offset 10 is the upper half of the value field, which a
      // SHORT leaves unused and which must be zero.
      EXPECT_EQ(view.U16(view.directory + 2 + 12 * (e - view.entries.data()) + 10), 0u)
          << "tag " << tag;
    }
  };
  // 65535 is the largest value a SHORT can hold; one more needs a LONG.
  expectEntry(tiff::kImageWidth, image.width <= 65535 ? tiff::kShort : tiff::kLong, 1);
  expectEntry(tiff::kImageLength, image.height <= 65535 ? tiff::kShort : tiff::kLong, 1);
  expectEntry(tiff::kBitsPerSample, tiff::kShort, 1);
  expectEntry(tiff::kCompression, tiff::kShort, 1);
  expectEntry(tiff::kPhotometric, tiff::kShort, 1);
  expectEntry(tiff::kStripOffsets, tiff::kLong, static_cast<std::uint32_t>(K));
  expectEntry(tiff::kSamplesPerPixel, tiff::kShort, 1);
  expectEntry(tiff::kRowsPerStrip, tiff::kLong, 1);
  expectEntry(tiff::kStripByteCounts, tiff::kLong, static_cast<std::uint32_t>(K));
  expectEntry(tiff::kPlanarConfiguration, tiff::kShort, 1);
  EXPECT_EQ(view.Value(tiff::kImageWidth), static_cast<std::uint32_t>(image.width));
  EXPECT_EQ(view.Value(tiff::kImageLength), static_cast<std::uint32_t>(image.height));
  EXPECT_EQ(view.Value(tiff::kBitsPerSample), static_cast<std::uint32_t>(image.bps));
  EXPECT_EQ(view.Value(tiff::kCompression), std::uint32_t{tiff::kLZW});
  EXPECT_EQ(view.Value(tiff::kPhotometric),
            std::uint32_t{image.bps == 1 ? tiff::kWhiteIsZero : tiff::kBlackIsZero});
  EXPECT_EQ(view.Value(tiff::kSamplesPerPixel), 1u);
  EXPECT_EQ(view.Value(tiff::kRowsPerStrip), P);
  EXPECT_EQ(view.Value(tiff::kPlanarConfiguration), std::uint32_t{tiff::kChunky});
  if (description) {
    const Entry *e = view.Find(tiff::kImageDescription);
    EXPECT_EQ(e->type, tiff::kAscii);
    EXPECT_EQ(e->count, L);
    // A text of up to four bytes is read from the value field, at offset 8 of the sixth entry.
    // Both strings are built with length L, so the comparison takes in the NUL too.
    const std::size_t at = L > 4 ? 8 : view.directory + 2 + 12 * 5 + 8;
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(&file[at]), L),
              std::string(description, L));
  }

  const std::vector<std::uint32_t> offsets = view.Values(tiff::kStripOffsets),
                                   counts = view.Values(tiff::kStripByteCounts);
  ASSERT_EQ(offsets.size(), K);
  // Advanced by each strip's padded size, so the loop proves that the strips follow one another
  // without gap or overlap, starting right behind the header or the padded description.
  std::uint64_t expectedOffset = L > 4 ? 8 + L + L % 2 : 8;
  for (std::uint64_t k = 0; k < K; ++k) {
    ASSERT_EQ(offsets[k], expectedOffset) << "strip " << k;
    // Stops before the reads below, which would otherwise run past the end of the file.
    ASSERT_LE(offsets[k] + counts[k] + counts[k] % 2, file.size());
    // The clear code 256 is 1 followed by eight zeros in 9 bits, so its first eight bits are 0x80.
    EXPECT_EQ(file[offsets[k]], 0x80) << "strip " << k << " starts with a clear code";
    if (counts[k] % 2) { EXPECT_EQ(file[offsets[k] + counts[k]], 0) << "pad byte of strip " << k; }
    // The last strip takes what is left: 200 rows at 81 per strip give 81, 81 and 38.
    const std::uint64_t first = k * P, rows = std::min<std::uint64_t>(P, image.height - first);
    const LzwStrip decoded = DecodeLzwStrip(&file[offsets[k]], counts[k]);
    EXPECT_TRUE(decoded.data ==
                PackRows(image, static_cast<int>(first), static_cast<int>(rows), view.little))
        << "strip " << k;
    // A strip with too few codes to fill the table leaves this loop empty. New strings are
    // numbered from 258, and 258 + 3837 = 4095 is the highest 12-bit number, so the clear must
    // come after exactly that many codes and still be 12 bits wide.
    for (std::size_t i = 0; i < decoded.codesBeforeClear.size(); ++i) {
      EXPECT_EQ(decoded.codesBeforeClear[i], 3837u);
      EXPECT_EQ(decoded.clearWidths[i], tiff::lzw::kMaxBits);
    }
    expectedOffset += counts[k] + counts[k] % 2;
  }
  const std::uint64_t A = expectedOffset;
  // With several strips the offsets and counts no longer fit in their entries. They become two
  // arrays of K LONGs, 8 * K bytes together, between the strip data and the directory; with one
  // strip both values lie in the entries and the directory follows at once.
  if (K > 1) {
    EXPECT_EQ(view.Find(tiff::kStripOffsets)->count, K);
    EXPECT_EQ(view.directory, A + 8 * K);
    EXPECT_EQ(view.U32(view.directory + 2 + 12 * (description ? 6 : 5) + 8), A)
        << "StripOffsets at A";
  } else {
    EXPECT_EQ(view.directory, A);
  }
  EXPECT_EQ(view.directory % 2, 0u);
  EXPECT_EQ(view.nextDirectory, 0u);
  // The directory is the last thing in the file, so stray bytes behind it would show here.
  EXPECT_EQ(file.size(), view.directory + 2 + 12 * view.entries.size() + 4);
  EXPECT_TRUE(DecodeImage(file) == image);
}

// An image size with its rows per strip written out as a number, so that the sizing rule is not
// tested only against the same formula in ExpectWellFormed.
struct SizingCase {
  int width, height, bps;
  std::uint32_t rowsPerStrip;
  friend std::ostream &operator<<(std::ostream &out, const SizingCase &c) {
    return out << c.width << " x " << c.height << " at " << c.bps << " bits";
  }
};

class StoreImageSizing : public ::testing::TestWithParam<SizingCase> {};

TEST_P(StoreImageSizing, StripsHoldAbout8KBOfPackedRows) {
  const SizingCase c = GetParam();
  const Image image = RandomImage(c.width, c.height, c.bps, 7u * c.width + c.bps);
  const Bytes file = StoreInMemory(image);
  EXPECT_EQ(ParseTiff(file).Value(tiff::kRowsPerStrip), c.rowsPerStrip);
  ExpectWellFormed(file, image);
}

// Neighbouring cases isolate one limit each. Widths 65535 and 65536 at 1 bit both pack into 8192
// bytes, and heights 65535 and 65536 at 4096 rows per strip both make 16 strips, so only the
// entry's type changes within a pair.
INSTANTIATE_TEST_SUITE_P(
    Widths, StoreImageSizing,
    ::testing::Values(SizingCase{100, 200, 8, 81},     // three strips, the last short
                      SizingCase{256, 40, 16, 16},     // R 512
                      SizingCase{1, 3, 1, 8192},       // rows per strip above the height
                      SizingCase{4096, 3, 16, 1},      // R 8192
                      SizingCase{4096, 5, 8, 2},       // R 4096
                      SizingCase{4097, 3, 8, 1},       // R 4097
                      SizingCase{5000, 3, 16, 1},      // R 10000: one row per strip, two arrays
                      SizingCase{8193, 1, 8, 1},       // one strip of one long row
                      SizingCase{13, 700, 12, 409},    // R 20, packed rows with a half byte
                      SizingCase{65535, 2, 1, 1},      // widest SHORT width
                      SizingCase{65536, 2, 1, 1},      // LONG width
                      SizingCase{3, 65535, 4, 4096},   // tallest SHORT height
                      SizingCase{3, 65536, 4, 4096}),  // LONG height
    [](const auto &info) {
      return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) + "at" +
             std::to_string(info.param.bps);
    });

// Width 8 fills whole bytes at any depth, while the others leave a partly filled last byte at many
// depths, such as 9 samples of 12 bits: 108 bits in 14 bytes. The longest row is 34 bytes, so the
// four rows always share one strip.
TEST(StoreImageSizing, EveryDepthPacksItsRows) {
  for (int bps = 1; bps <= 16; ++bps) {
    SCOPED_TRACE("BPS " + std::to_string(bps));
    for (int width : {1, 3, 8, 9, 17}) {
      SCOPED_TRACE("width " + std::to_string(width));
      const Image image = RandomImage(width, 4, bps, bps * 100u + width);
      ExpectWellFormed(StoreInMemory(image), image);
    }
  }
}

// The texts have L 1, 4, 5 and 45, so the first strip starts at 8, 8, 14 and 54. Three strips also
// make the offsets an array, whose entry the description pushes from sixth to seventh place.
TEST(StoreImageSizing, DescriptionMovesTheStrips) {
  const Image image = RandomImage(300, 70, 8, 5);  // 27 rows per strip, three strips
  for (const char *text : {"", "abc", "abcd", "a much longer description with an odd length"}) {
    SCOPED_TRACE(text);
    ExpectWellFormed(StoreInMemory(image, text), image, text);
  }
}

// LZW: the table fills and is cleared at 12 bits after the 3837th code; the end code follows the
// width the reader reaches after the strip's last code.
TEST(StoreImageLzw, FullTableCarriesAClearCodeAndGoesOnAtNineBits) {
  // A row of 8192 bytes fills a strip, so the two rows make two strips. Some 7000 codes exceed
  // 3837 but not twice that, so a table fills once per strip.
  const Image image = RandomImage(8192, 2, 8, 11);  // incompressible: about 7000 codes per strip
  const Bytes file = StoreInMemory(image);
  const TiffView view = ParseTiff(file);
  for (std::size_t k = 0; k < 2; ++k) {
    const LzwStrip strip = DecodeLzwStrip(&file[view.Values(tiff::kStripOffsets)[k]],
                                          view.Values(tiff::kStripByteCounts)[k]);
    // Makes sure that a clear really occurs, since the check of its position and width in
    // ExpectWellFormed passes when there is none.
    EXPECT_GE(strip.codesBeforeClear.size(), 1u) << "strip " << k;
  }
  ExpectWellFormed(file, image);
}

// A row of distinct bytes, with the strip size and the width of the end code that must follow from
// it.
struct EndCase {
  int distinctBytes;
  std::uint32_t stripBytes;
  int endWidth;
  friend std::ostream &operator<<(std::ostream &out, const EndCase &c) {
    return out << c.distinctBytes << " codes";
  }
};

class StoreImageEndCode : public ::testing::TestWithParam<EndCase> {};

TEST_P(StoreImageEndCode, FollowsTheWidthAfterTheLastCode) {
  const EndCase c = GetParam();
  Image image{c.distinctBytes, 1, 8, {}};
  // The values rise by one from 0, so no pair of bytes comes twice and no string is ever reused: n
  // samples give exactly n codes. This holds only up to 256 samples, the range of 8 bits.
  for (int i = 0; i < c.distinctBytes; ++i) image.samples.push_back(static_cast<std::uint16_t>(i));
  const Bytes file = StoreInMemory(image);
  const TiffView view = ParseTiff(file);
  EXPECT_EQ(view.Value(tiff::kStripByteCounts), c.stripBytes);
  EXPECT_EQ(DecodeLzwStrip(&file[tiff::kHeaderSize], view.Value(tiff::kStripByteCounts)).endWidth,
            c.endWidth);
  ExpectWellFormed(file, image);
}

// n distinct bytes give n codes: the 254th brings the next code to 512.
INSTANTIATE_TEST_SUITE_P(Widths, StoreImageEndCode,
                         ::testing::Values(EndCase{253, 287, 9}, EndCase{254, 289, 10},
                                           EndCase{255, 290, 10}));

// The file is written in one forward pass; the only step back rewrites the directory offset.
struct SinkCall {
  std::uint64_t offset;
  std::size_t size;
};

// Keeps the position and size of a write and ignores its data. The context must point to a vector
// of SinkCall; returning true lets the writer go on.
bool RecordCall(void *context, std::uint64_t offset, const void *, std::size_t size) {
  static_cast<std::vector<SinkCall> *>(context)->push_back({offset, size});
  return true;
}

TEST(StoreImageSink, OneForwardPassThenTheDirectoryOffset) {
  const Image image = RandomImage(3000, 300, 16, 3);  // several buffers' worth
  RowsOf rows(image);
  std::vector<SinkCall> calls;
  ASSERT_TRUE(StoreImageSink(RecordCall, &calls, "memory", image.width, image.height, image.bps,
                             rows.rows.data(), nullptr));
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls.front().offset, 0u);
  EXPECT_EQ(calls.front().size, 0u) << "the first call opens the file";
  std::uint64_t end = 0;
  // Leaves out the last call, which is the step back. Each call must begin where the one before
  // ended, so the running sum also ends up as the file's size.
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(calls[i].offset, end) << "call " << i;
    end += calls[i].size;
  }
  // Bytes 4 to 7 of the header hold the directory's offset, which depends on the compressed size
  // of the strips and so is known only after they are written.
  EXPECT_EQ(calls.back().offset, 4u);
  EXPECT_EQ(calls.back().size, 4u);
  // Half of the 1,800,000 packed bytes: a lower bound that shows the pass covered real strip data
  // and not just a few small writes.
  EXPECT_GT(end, 3000u * 2 * 300 / 2) << "random samples hardly compress";
}

// Counts each call, the refused one included, and refuses a write that would reach byte 100000.
bool RefuseAfterAFewBytes(void *context, std::uint64_t offset, const void *, std::size_t size) {
  int &calls = *static_cast<int *>(context);
  ++calls;
  return offset + size < 100000;
}

TEST(StoreImageSink, StopsAtTheFirstRefusedWrite) {
  const Image image = RandomImage(8192, 400, 8, 4);  // about 3.3 MB
  RowsOf rows(image);
  int calls = 0;
  EXPECT_FALSE(StoreImageSink(RefuseAfterAFewBytes, &calls, "memory", image.width, image.height,
                              image.bps, rows.rows.data(), nullptr));
  // Three calls leave room for the empty opening call, one accepted write and the refused one;
  // going on through the 3.3 MB would take more.
  EXPECT_LE(calls, 3) << "encoding went on after the sink refused";
}

// Collects the file in a vector. It writes at the given offset and grows only when needed, because
// the final write goes back into the header and must replace bytes there, not add to the end. The
// empty opening call copies nothing.
bool AppendBytes(void *context, std::uint64_t offset, const void *data, std::size_t size) {
  Bytes *out = static_cast<Bytes *>(context);
  if (out->size() < offset + size) out->resize(offset + size);
  if (size) std::copy_n(static_cast<const std::uint8_t *>(data), size, out->begin() + offset);
  return true;
}

// Takes the caller's own rows and not an Image, so a test controls what lies beyond the picture.
// The pointers lead straight into those rows, so a write through them would show in the caller's
// vectors.
Bytes StoreRows(std::vector<std::vector<std::uint16_t>> &rows, int width, int height, int bps) {
  std::vector<std::uint16_t *> pointers;
  for (auto &row : rows) pointers.push_back(row.data());
  Bytes file;
  EXPECT_TRUE(
      StoreImageSink(AppendBytes, &file, "memory", width, height, bps, pointers.data(), nullptr));
  return file;
}

// Only the first height rows and width samples are read, and nothing is written to them.
TEST(StoreImageRows, OnlyTheImageIsReadAndNothingChanges) {
  // 21 samples of 4 bits are 84 bits, so the last of the 11 bytes in a row is half empty: a 22nd
  // sample, if read, would show there.
  const Image image = RandomImage(21, 9, 4, 8);
  std::vector<std::vector<std::uint16_t>> rows;
  for (int y = 0; y < image.height + 2; ++y) {
    rows.emplace_back(25, 0xFFFF);  // past the width: would spill into the packed bits if read
    // The condition on y leaves the two extra rows filled with 0xFFFF, so a read past the height
    // would bring in values that the image does not have.
    for (int x = 0; x < image.width && y < image.height; ++x) rows[y][x] = image.at(x, y);
  }
  const auto before = rows;
  EXPECT_SAME_BYTES(StoreInMemory(image), StoreRows(rows, image.width, image.height, image.bps));
  EXPECT_TRUE(rows == before);
}

// Rows of exactly the width, exactly height of them: the sanitizer build catches any read beyond.
TEST(StoreImageRows, ExactRowsAreEnough) {
  for (int bps : {1, 7, 8, 12, 16}) {
    const Image image = RandomImage(10, 5, bps, 9u + bps);
    std::vector<std::vector<std::uint16_t>> rows;
    // The samples lie row after row, so row y is the range from 10 * y up to 10 * (y + 1). Copying
    // it gives each row its own allocation with nothing of the image behind it.
    for (int y = 0; y < image.height; ++y)
      rows.emplace_back(image.samples.begin() + y * 10, image.samples.begin() + (y + 1) * 10);
    EXPECT_SAME_BYTES(StoreInMemory(image), StoreRows(rows, image.width, image.height, bps));
  }
}

}  // namespace
