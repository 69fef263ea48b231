// The PackBits and LZW strip decoders, on strips written code by code.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/imagelib/rif_fixture.h"
#include "tests/support/lzw_codes.h"
#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

namespace {

namespace lzw = tiff::lzw;

// A silent read leaves standard error empty. A warned read prints one line and still delivers its
// samples, while a failed read ends the process and delivers none.
enum Outcome { kSilent, kWarns, kFails };

// One image to decode and what must come of it. Samples are 8 bits wide, so each decoded byte is
// one expected sample, in row order across all strips.
struct DecodeCase {
  std::string name;
  // rps is the rows per strip: height 2 with rps 1 needs two strips, with rps 2 only one.
  int width, height, rps;
  std::vector<Bytes> strips;
  Outcome outcome;
  // Given without the path. Fatal texts include their final period, warning texts do not.
  std::string message;                 // warning or fatal text
  std::vector<std::uint16_t> samples;  // when not failing
};

class RifDecodersTest : public ::testing::Test {
 protected:
  // Builds the file, reads it back and compares both standard error and samples. The compression
  // is a parameter, so the PackBits and LZW tables share this one path.
  void Check(const DecodeCase &c, std::uint16_t compression, bool big = false) {
    SCOPED_TRACE(c.name);
    TiffFixture f(c.width, c.height, 8, c.strips, big);
    f.tags[tiff::kCompression] = Short(compression);
    f.tags[tiff::kRowsPerStrip] = Long(c.rps);
    const std::string path = dir / "image.tif";
    WriteBytes(path, f.Build());
    // A failing read ends its process, so it goes through the exit check and there are no samples
    // to compare.
    if (c.outcome == kFails) {
      EXPECT_READ_FAILS(path, c.message);
      return;
    }
    // Capturing has to begin before the read, or the warning would escape the comparison. The
    // whole text is compared, so a second or unexpected warning fails the case too.
    testing::internal::CaptureStderr();
    ReadBack r = ReadAll(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              c.outcome == kWarns ? WarningLine(path, c.message) : "");
    EXPECT_EQ(r.samples, c.samples);
  }
  TempDir dir;
};

TEST_F(RifDecodersTest, PackBits) {
  // A header from 00 to 7F is followed by that many bytes plus one, taken as they are. A header
  // from 81 to FF repeats the next byte 257 minus header times, so FE gives 3 copies and FB gives
  // 6; 80 does nothing. A run may cross rows but not strips. Too little data is fatal, whereas a
  // run past the last row is cut with a warning and codes left over bring a different one, even a
  // lone 80.
  const DecodeCase cases[] = {
      {"header 80 skipped, 3 literals",
       3,
       1,
       1,
       {{0x80, 0x02, 0x41, 0x42, 0x43}},
       kSilent,
       "",
       {0x41, 0x42, 0x43}},
      {"repeat FE", 3, 1, 1, {{0xFE, 0x41}}, kSilent, "", {0x41, 0x41, 0x41}},
      {"repeat across rows", 2, 3, 3, {{0xFB, 0x07}}, kSilent, "", {7, 7, 7, 7, 7, 7}},
      {"literal across rows", 2, 2, 2, {{0x03, 1, 2, 3, 4}}, kSilent, "", {1, 2, 3, 4}},
      {"mixed runs",
       4,
       2,
       2,
       {{0x00, 9, 0xFF, 5, 0x80, 0x80, 0x02, 1, 2, 3, 0xFF, 6}},
       kSilent,
       "",
       {9, 5, 5, 1, 2, 3, 6, 6}},
      {"runs end at each strip", 2, 2, 1, {{0xFF, 4}, {0x01, 5, 6}}, kSilent, "", {4, 4, 5, 6}},
      {"longest repeat, 128 copies", 1, 1, 1, {{0x81, 3}}, kWarns, "MPB too many data", {3}},
      {"longest literal 128",
       128,
       1,
       1,
       {[] {
         // 7F is the largest literal header: 127 + 1 = 128 bytes follow, each with a different
         // value so that a shifted copy shows.
         Bytes b{0x7F};
         for (int i = 0; i < 128; ++i) b.push_back(std::uint8_t(i));
         return b;
       }()},
       kSilent,
       "",
       [] {
         std::vector<std::uint16_t> s;
         for (int i = 0; i < 128; ++i) s.push_back(std::uint16_t(i));
         return s;
       }()},
      {"repeat longer than rows", 2, 2, 2, {{0xFC, 7}}, kWarns, "MPB too many data", {7, 7, 7, 7}},
      {"literal longer than rows", 1, 1, 1, {{0x01, 1, 2}}, kWarns, "MPB too many data", {1}},
      {"extra 80 at the end",
       3,
       1,
       1,
       {{0xFE, 0x41, 0x80}},
       kWarns,
       "MPB too many code",
       {0x41, 0x41, 0x41}},
      {"extra data in a strip",
       1,
       2,
       1,
       {{0x00, 1}, {0x00, 2, 0x00, 3}},
       kWarns,
       "MPB too many code",
       {1, 2}},
      {"short literal", 3, 1, 1, {{0x02, 0x41, 0x42}}, kFails, "MPB too few codes.", {}},
      {"header missing", 3, 1, 1, {{0xFF, 0x41}}, kFails, "MPB too few codes.", {}},
      {"only 80 headers", 1, 1, 1, {{0x80, 0x80}}, kFails, "MPB too few codes.", {}},
      {"repeat byte missing", 1, 1, 1, {{0xFE}}, kFails, "MPB too few codes.", {}},
  };
  for (const DecodeCase &c : cases) Check(c, tiff::kPackBits);
}

// Header and data bytes alike pass through the fill-order table; 16-bit samples take two decoded
// bytes in the file's byte order.
TEST_F(RifDecodersTest, PackBitsFillOrderAndByteOrder) {
  // After reversal the strip reads FE 41, three copies of 41. Without it, 7F would ask for 128
  // literal bytes.
  TiffFixture f(3, 1, 8, {{0x7F /* FE reversed */, 0x82 /* 41 reversed */}});
  f.tags[tiff::kCompression] = Short(tiff::kPackBits);
  f.tags[tiff::kFillOrder] = Short(tiff::kLowBitFirst);
  const std::string path = dir / "reversed.tif";
  WriteBytes(path, f.Build());
  EXPECT_EQ(ReadAll(path).samples, (std::vector<std::uint16_t>{0x41, 0x41, 0x41}));

  for (bool big : {false, true}) {
    // The first sample takes one byte from the literal run and one from the repeat, so samples
    // must be put together after decoding, across run borders.
    TiffFixture g(2, 1, 16, {{0x00, 0x12, 0xFE, 0x34}}, big);  // 12 34 34 34
    g.tags[tiff::kCompression] = Short(tiff::kPackBits);
    WriteBytes(path, g.Build());
    testing::internal::CaptureStderr();
    ReadBack r = ReadAll(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.samples, big ? (std::vector<std::uint16_t>{0x1234, 0x3434})
                             : (std::vector<std::uint16_t>{0x3412, 0x3434}));
  }
}

// A strip whose byte count reaches past the end of the file.
TEST_F(RifDecodersTest, StripBeyondEndOfFile) {
  // Neither strip can fill its three samples from the bytes present: the PackBits header promises
  // 3 literals and 2 follow, and the LZW codes give two samples and no end code. The reader has to
  // go on to the absent bytes.
  for (std::uint16_t compression : {tiff::kPackBits, tiff::kLZW}) {
    SCOPED_TRACE(compression);
    Bytes data = compression == tiff::kPackBits ? Bytes{0x02, 1, 2}
                                                : LzwCodes().Clear().Code(1).Code(2).Pack();
    TiffFixture f(3, 1, 8, {{}});
    f.tags[tiff::kCompression] = Short(compression);
    // Claims five bytes more than will be appended.
    f.tags[tiff::kStripByteCounts] = Long(static_cast<std::uint32_t>(data.size() + 5));
    // The strip is the last thing in the file.
    const std::uint32_t at = static_cast<std::uint32_t>(f.Build().size());
    // The offset was measured with a first build. Setting it must not change the length of the
    // second build, or the appended data would not start where the tag points.
    f.tags[tiff::kStripOffsets] = Long(at);
    Bytes file = f.Build();
    file.insert(file.end(), data.begin(), data.end());
    const std::string path = dir / "cut.tif";
    WriteBytes(path, file);
    EXPECT_READ_FAILS(path, "unexpected end of file.");
  }
}

// Widens each decoded byte to one 8-bit sample.
std::vector<std::uint16_t> Samples(const Bytes &b) {
  return std::vector<std::uint16_t>(b.begin(), b.end());
}

// Turns the bit order of each byte around and keeps the order of the bytes: 41 becomes 82.
// Applying it twice gives the input back.
Bytes Reversed(Bytes b) {
  for (auto &v : b) {
    std::uint8_t r = 0;
    for (int i = 0; i < 8; ++i)
      if (v & (1 << i)) r |= std::uint8_t(0x80 >> i);
    v = r;
  }
  return b;
}

TEST_F(RifDecodersTest, Lzw) {
  // Code 256 clears the table, 257 ends the strip and 258 is the first free entry. Each code after
  // the first defines an entry: the previous string plus the first byte of the current one. In
  // "table codes", 1 and 2 make 258 = 1 2, then 259 = 2 1 and 260 = 1 2 2, nine samples in all. A
  // code equal to the next free entry is valid and stands for the previous string plus its own
  // first byte; a higher one is refused.
  const DecodeCase cases[] = {
      {"KwKwK: 256 65 258 257",
       3,
       1,
       1,
       {LzwCodes().Clear().Code(65).Code(258).End().Pack()},
       kSilent,
       "",
       {0x41, 0x41, 0x41}},
      {"no clear code first",
       3,
       1,
       1,
       {LzwCodes().Code(65).Code(258).End().Pack()},
       kSilent,
       "",
       {0x41, 0x41, 0x41}},
      {"table codes",
       9,
       1,
       1,
       {LzwCodes().Clear().Code(1).Code(2).Code(258).Code(259).Code(260).End().Pack()},
       kSilent,
       "",
       {1, 2, 1, 2, 2, 1, 1, 2, 2}},
      {"strings across rows",
       2,
       3,
       3,
       {LzwCodes().Clear().Code(5).Code(258).Code(259).End().Pack()},
       kSilent,
       "",
       {5, 5, 5, 5, 5, 5}},
      {"clear code mid-strip",
       5,
       1,
       1,
       {LzwCodes().Clear().Code(1).Code(2).Clear().Code(3).Code(258).End().Pack()},
       kSilent,
       "",
       {1, 2, 3, 3, 3}},
      // Without a clear code the second strip still starts a new table: its 258 is 9 10.
      {"each strip starts afresh",
       4,
       2,
       1,
       {LzwCodes().Clear().Code(7).Code(8).Code(258).End().Pack(),
        LzwCodes().Code(9).Code(10).Code(258).End().Pack()},
       kSilent,
       "",
       {7, 8, 7, 8, 9, 10, 9, 10}},
      {"first code 300",
       1,
       1,
       1,
       {LzwCodes().Code(300).End().Pack()},
       kFails,
       "LZW bad code after clear code.",
       {}},
      {"300 after clear",
       3,
       1,
       1,
       {LzwCodes().Clear().Code(1).Clear().Code(300).End().Pack()},
       kFails,
       "LZW bad code after clear code.",
       {}},
      {"code above next free",
       3,
       1,
       1,
       {LzwCodes().Clear().Code(1).Code(259).End().Pack()},
       kFails,
       "LZW bad code.",
       {}},
      {"end code while rows need data",
       3,
       1,
       1,
       {LzwCodes().Clear().Code(1).End().Pack()},
       kFails,
       "LZW unexpected end of code.",
       {}},
      {"end code first",
       1,
       1,
       1,
       {LzwCodes().End().Pack()},
       kFails,
       "LZW unexpected end of code.",
       {}},
      {"strip runs out",
       5,
       1,
       1,
       {LzwCodes().Clear().Code(1).Code(2).Code(3).Pack()},
       kFails,
       "LZW too few codes.",
       {}},
      {"string longer than rows",
       2,
       1,
       1,
       {LzwCodes().Clear().Code(65).Code(258).End().Pack()},
       kWarns,
       "LZW too many data",
       {65, 65}},
      {"no end code",
       2,
       1,
       1,
       {LzwCodes().Clear().Code(1).Code(2).Pack()},
       kWarns,
       "LZW missing end of code",
       {1, 2}},
      {"another code in place of the end code",
       2,
       1,
       1,
       {LzwCodes().Clear().Code(1).Code(2).Code(3).Pack()},
       kWarns,
       "LZW missing end of code",
       {1, 2}},
      {"two bytes after the end code",
       2,
       1,
       1,
       {[] {
         // The four 9-bit codes take 36 bits and so fill five bytes; the two added bytes lie
         // wholly behind the end code.
         Bytes b = LzwCodes().Clear().Code(1).Code(2).End().Pack();
         b.push_back(0);
         b.push_back(0);
         return b;
       }()},
       kWarns,
       "LZW too many code",
       {1, 2}},
  };
  for (const DecodeCase &c : cases) Check(c, tiff::kLZW);
}

// The width grows one code early: after a clear code, 254 codes of 9 bits, then 10 bits. The end
// code is accepted at the current width or one bit narrower, also when the strip ends one bit
// short of a full-width code.
TEST_F(RifDecodersTest, LzwWidthChangeAndEndCode) {
  LzwCodes nine;  // 254 codes of 9 bits: 2295 bits with the clear code
  nine.Clear();
  Bytes nineBytes;
  // Codes below 200 are plain bytes, so each one yields itself. The first defines no entry and the
  // other 253 define 258 to 510. The width thus rises while 511, which still fits in 9 bits, is
  // the next free entry.
  for (int i = 0; i < 254; ++i) nine.Code(i % 200), nineBytes.push_back(std::uint8_t(i % 200));
  ASSERT_EQ(nine.Width(), 10);
  // A copy, so that nine keeps its state for the cases that end right at the width change.
  LzwCodes ten = nine;  // and one of 10 bits: entry 258 is the first two bytes
  ten.Code(258);
  Bytes tenBytes = nineBytes;
  tenBytes.push_back(0), tenBytes.push_back(1);

  struct Case {
    const char *name;
    LzwCodes codes;
    // A reference to nineBytes or tenBytes, which must outlive the table. The codes are held by
    // value, because each case adds its own ending to a copy of the common prefix.
    const Bytes &bytes;
    Outcome outcome;
  } cases[] = {
      {"end code at 10 bits", LzwCodes(ten).End(), tenBytes, kSilent},
      {"end code at 9 bits, whole code present", LzwCodes(ten).EndAt(9), tenBytes, kSilent},
      {"end code at 9 bits, strip one bit short of 10", LzwCodes(nine).EndAt(9), nineBytes,
       kSilent},
      {"9 bits but not the end code, one bit short", LzwCodes(nine).CodeAt(5, 9), nineBytes,
       kWarns},
      {"end code at 8 bits", LzwCodes(ten).CodeAt(lzw::kEnd & 0xFF, 8), tenBytes, kWarns},
      {"code 255 read at 9 bits is wrong",
       [&] {
         LzwCodes c = nine;
         // The reader is at 10 bits here. It takes the nine bits 100000010 and one more, which
         // gives 516 or 517, while the next free entry is 511.
         c.CodeAt(258, 9).End();
         return c;
       }(),
       tenBytes, kFails},
  };
  // 2295 bits and 9 more make 2304, exactly 288 bytes, so no padding bit is left that could
  // complete a tenth.
  ASSERT_EQ(LzwCodes(nine).EndAt(9).Bits() % 8, 0u);  // exactly one bit short of a 10-bit code
  for (const Case &c : cases) {
    // One row as wide as the decoded data, so the end code is met just when the rows are full.
    DecodeCase d{c.name,
                 static_cast<int>(c.bytes.size()),
                 1,
                 1,
                 {c.codes.Pack()},
                 c.outcome,
                 c.outcome == kWarns ? "LZW missing end of code" : "",
                 Samples(c.bytes)};
    if (c.outcome == kFails) {
      // Read at 9 bits, the 10-bit code 258 and the end code give a code above the next free one.
      d.message = "LZW bad code.";
    }
    Check(d, tiff::kLZW);
  }
}

// Table bounds: 3838 entries, strings up to 3839 bytes. One code defines the next entry again and
// again (the KwKwK case) until entry 4095 exists; from then on only a clear or end code is valid.
TEST_F(RifDecodersTest, LzwFullTable) {
  LzwCodes chain;
  chain.Clear().Code(65);
  // Counts the decoded bytes, starting with the single 65.
  size_t length = 1;
  // Each code is sent while it is still the next free entry, so its string is one byte longer than
  // the one before: code 258 gives 2 bytes, 4094 gives 3838. With the first 65 that makes 1 + 2 +
  // ... + 3838 = 7367041 bytes.
  for (std::uint32_t code = lzw::kFirst; code < lzw::kLimit - 1; ++code)
    chain.Code(code), length += code - 256;
  ASSERT_EQ(chain.Width(), 12);
  // Entry 4095 either by the KwKwK code (3839 bytes) or by walking entry 4094's prefixes (3838).
  LzwCodes kwkwk = chain, walk = chain;
  // Entry 4095 does not exist yet, so it is made from the string of 4094 plus its first byte and
  // written out at once.
  kwkwk.Code(4095);
  // Entry 4094 exists already; sending it again writes out its string and fills entry 4095 on the
  // way.
  walk.Code(4094);
  const size_t kwkwkLength = length + 3839, walkLength = length + 3838;
  // Expected samples of the case that clears the full table: the final 66 is the first code of the
  // new table.
  std::vector<std::uint16_t> a(kwkwkLength + 1, 65);
  a.back() = 66;

  // The last two cases differ only in the clear code. 66 is a plain byte that needs no entry, yet
  // after entry 4095 it is refused unless the table was cleared first.
  const DecodeCase cases[] = {
      {"longest string, end code",
       static_cast<int>(kwkwkLength),
       1,
       1,
       {LzwCodes(kwkwk).End().Pack()},
       kSilent,
       "",
       std::vector<std::uint16_t>(kwkwkLength, 65)},
      {"longest walk, end code at 11 bits",
       static_cast<int>(walkLength),
       1,
       1,
       {LzwCodes(walk).EndAt(11).Pack()},
       kSilent,
       "",
       std::vector<std::uint16_t>(walkLength, 65)},
      {"code after entry 4095",
       static_cast<int>(kwkwkLength + 1),
       1,
       1,
       {LzwCodes(kwkwk).Code(66).End().Pack()},
       kFails,
       "LZW missing clear code.",
       {}},
      {"clear code after entry 4095",
       static_cast<int>(kwkwkLength + 1),
       1,
       1,
       {LzwCodes(kwkwk).Clear().Code(66).End().Pack()},
       kSilent,
       "",
       a},
  };
  for (const DecodeCase &c : cases) Check(c, tiff::kLZW);
}

// Strip bytes pass through the fill-order table before they enter the bit buffer; 16-bit samples
// take two decoded bytes in the file's byte order.
TEST_F(RifDecodersTest, LzwFillOrderAndByteOrder) {
  // Packed once with the high bit first; the loops vary only how these bytes are stored and how
  // the decoded pair is joined.
  const Bytes codes = LzwCodes().Clear().Code(0x12).Code(0x34).End().Pack();
  for (bool big : {false, true}) {
    for (int fill : {tiff::kHighBitFirst, tiff::kLowBitFirst}) {
      SCOPED_TRACE(std::string(big ? "MM" : "II") + " fill " + std::to_string(fill));
      // The strip is reversed just when the tag says low bit first, so both fill orders must lead
      // to the same codes. Skipping the table, or applying it in the wrong case, would change
      // them.
      TiffFixture f(1, 1, 16, {fill == tiff::kLowBitFirst ? Reversed(codes) : codes}, big);
      f.tags[tiff::kCompression] = Short(tiff::kLZW);
      f.tags[tiff::kFillOrder] = Short(fill);
      const std::string path = dir / "image.tif";
      WriteBytes(path, f.Build());
      testing::internal::CaptureStderr();
      ReadBack r = ReadAll(path);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      // Only the byte order may alter the result: the decoded bytes are 12 34 in all four runs.
      EXPECT_EQ(r.samples, (std::vector<std::uint16_t>{std::uint16_t(big ? 0x1234 : 0x3412)}));
    }
  }
}

}  // namespace
