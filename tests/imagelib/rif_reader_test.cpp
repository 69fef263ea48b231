// The TIFF reader's container: header, directory look-up, checks and their order, strip tables,
// sample unpacking, byte and fill orders, differencing, uncompressed strips.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "imagelib/rif.h"
#include "tests/imagelib/rif_fixture.h"
#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

namespace {

using Edit = std::function<void(TiffFixture &)>;

// 3 x 2 samples 1..6, 8 bits, one strip.
TiffFixture Small(bool big = false) { return TiffFixture(3, 2, 8, {{1, 2, 3, 4, 5, 6}}, big); }

// GoogleTest builds a new fixture object for each test, so files written under `dir` in one test
// are not shared with another. Successful reads run inside the test process. Expected failures go
// through EXPECT_EXIT, because the reader ends the process with status 1 instead of returning an
// error.
class RifReaderTest : public ::testing::Test {
 protected:
  // Loops call this with the default name, so each case replaces the file of the case before it. A
  // test that still needs an earlier file must pass a different `name`.
  std::string Write(const Bytes &bytes, const std::string &name = "image.tif") {
    std::string path = dir / name;
    WriteBytes(path, bytes);
    return path;
  }
  TempDir dir;
};

TEST_F(RifReaderTest, HeaderFaults) {
  // Source for the cut-short case. A TIFF directory entry takes 12 bytes, so removing the last 30
  // bytes reaches into the entry list while the header and its offset stay valid.
  const Bytes valid = Small().Build();
  struct Case {
    const char *name;
    Bytes bytes;
    // Text without path or newline; FatalLine adds both before the comparison.
    const char *message;
  } cases[] = {
      {"empty", {}, "unexpected end of file."},
      {"one byte", {'I'}, "unexpected end of file."},
      {"mark only", {'M', 'M'}, "unexpected end of file."},
      {"first byte", {'X', 'X', 42, 0, 8, 0, 0, 0}, "bad magic number."},
      {"mixed mark", {'I', 'M', 42, 0, 8, 0, 0, 0}, "bad magic number."},
      {"42 big-endian in II", {'I', 'I', 0, 42, 8, 0, 0, 0}, "bad magic number."},
      {"43", {'I', 'I', 43, 0, 8, 0, 0, 0}, "bad magic number."},
      {"short offset", {'I', 'I', 42, 0, 8, 0}, "unexpected end of file."},
      {"no directory", {'M', 'M', 0, 42, 0, 0, 0, 0}, "no image file directory."},
      {"directory past end", {'I', 'I', 42, 0, 0, 1, 0, 0}, "unexpected end of file."},
      {"directory cut short", Bytes(valid.begin(), valid.end() - 30), "unexpected end of file."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.bytes);
    // The Eq matcher compares everything the child process wrote to stderr, so an additional
    // warning before the fatal line would fail the case too.
    EXPECT_READ_FAILS(path, c.message);
  }
  // Nothing is written under this name, so the failure has to come from opening the file, before
  // the header is looked at.
  const std::string missing = dir / "missing.tif";
  EXPECT_READ_FAILS(missing, "file not found.");
}

// Every check, in the order the reader runs them: with the faults from the i-th onwards present,
// the i-th one is reported.
TEST_F(RifReaderTest, ChecksRunInOrder) {
  struct Fault {
    const char *message;
    Edit edit;
  };
  // The sequence of this list is the expected order of checks, so a new check belongs at the
  // position where the reader runs it. An edit must not undo or hide the faults listed before it,
  // since they are all applied together.
  const std::vector<Fault> faults = {
      {"missing image size.", [](TiffFixture &f) { f.tags.erase(tiff::kImageLength); }},
      {"too large image size.",
       [](TiffFixture &f) { f.tags[tiff::kImageWidth] = Long(0x80000000u); }},
      {"bad bits per sample.", [](TiffFixture &f) { f.tags[tiff::kBitsPerSample] = Short(17); }},
      {"missing image description.",
       [](TiffFixture &f) {
         // A count of 100 cannot fit in the 4-byte field, so the field is an offset. Both byte
         // patterns spell 0xFF00, or 65280, in their own byte order, which is beyond the end of
         // this small file.
         f.tags[tiff::kImageDescription] =
             Raw(tiff::kAscii, 100, f.big ? Bytes{0, 0, 255, 0} : Bytes{0, 255, 0, 0});
       }},
      {"unknown image compression method.",
       [](TiffFixture &f) { f.tags[tiff::kCompression] = Short(7); }},
      {"bad photometric interpretation.",
       [](TiffFixture &f) { f.tags[tiff::kPhotometric] = Short(tiff::kRGB); }},
      {"unknown fill order.", [](TiffFixture &f) { f.tags[tiff::kFillOrder] = Short(3); }},
      {"bad samples per pixel.", [](TiffFixture &f) { f.tags[tiff::kSamplesPerPixel] = Short(3); }},
      {"bad rows per strip.", [](TiffFixture &f) { f.tags[tiff::kRowsPerStrip] = Long(0); }},
      {"bad planar configuration.",
       [](TiffFixture &f) { f.tags[tiff::kPlanarConfiguration] = Short(tiff::kPlanar); }},
      {"unknown differencing predictor.",
       [](TiffFixture &f) { f.tags[tiff::kPredictor] = Short(3); }},
      {"bad number of strip offset.",
       [](TiffFixture &f) {
         // Two rows at two rows per strip make one strip, so three offsets are a wrong number even
         // though each value is a plausible position.
         f.tags[tiff::kStripOffsets] = Longs({8, 8, 8});
       }},
      {"missing strip bytes count.", [](TiffFixture &f) { f.tags.erase(tiff::kStripByteCounts); }},
      {"too few codes.",
       [](TiffFixture &f) {
         // Build derives StripByteCounts from this strip, so the table consistently says 5 bytes.
         // The shortage shows only when the sixth sample is needed, which makes this the last
         // fault in the list.
         f.strips = {{1, 2, 3, 4, 5}};
       }},
  };
  for (bool big : {false, true}) {
    for (size_t first = 0; first < faults.size(); ++first) {
      SCOPED_TRACE(std::string(big ? "MM: " : "II: ") + faults[first].message);
      TiffFixture f = Small(big);
      // With `first` = 0 all faults are present and the missing size must win; with `first` = 1
      // the height is back and the width of 2^31 is reported. The last round leaves only the short
      // strip.
      for (size_t k = first; k < faults.size(); ++k) faults[k].edit(f);
      const std::string path = Write(f.Build());
      // The macro asks for rows and description as well as the sizes, because the checks on
      // compression, strips and text are reached only when those are requested.
      EXPECT_READ_FAILS(path, faults[first].message);
    }
  }
}

// Each case breaks one strip table of an otherwise valid one-strip image. A table of the wrong
// type counts as missing, while one of the right type with the wrong length gets its own message.
TEST_F(RifReaderTest, StripTableFaults) {
  struct Case {
    const char *name;
    Edit edit;
    const char *message;
  } cases[] = {
      {"offsets absent", [](TiffFixture &f) { f.tags.erase(tiff::kStripOffsets); },
       "missing strip offset."},
      {"offsets ASCII", [](TiffFixture &f) { f.tags[tiff::kStripOffsets] = Ascii("abcdefg"); },
       "missing strip offset."},
      {"offsets SHORT, 2 for 1",
       [](TiffFixture &f) {
         // Two SHORTs fill the 4-byte value field exactly, so no table has to be fetched and the
         // count alone must cause the failure.
         f.tags[tiff::kStripOffsets] = Shorts({8, 8});
       },
       "bad number of strip offset."},
      {"counts absent", [](TiffFixture &f) { f.tags.erase(tiff::kStripByteCounts); },
       "missing strip bytes count."},
      {"counts LONG, 2 for 1",
       [](TiffFixture &f) {
         // The offsets stay valid here, so the reader gets past them to the byte counts. Each
         // count of 6 is right for the strip; only their number is wrong.
         f.tags[tiff::kStripByteCounts] = Longs({6, 6});
       },
       "bad number of strip bytes count."},
      {"offset past end", [](TiffFixture &f) { f.tags[tiff::kStripOffsets] = Long(100000); },
       "unexpected end of file."},
      {"strip table past end",
       [](TiffFixture &f) {
         // One row per strip turns the two rows into two strips, so the count of 2 below is
         // accepted and the reader goes on to load the table.
         f.tags[tiff::kRowsPerStrip] = Long(1);
         // Two LONGs need 8 bytes, so the field is an offset, here 65536, past the end of the
         // file. StripByteCounts still has one entry for two strips, so the expected message also
         // fixes that the offset table is loaded before the number of byte counts is checked.
         f.tags[tiff::kStripOffsets] =
             Raw(tiff::kLong, 2, f.big ? Bytes{0, 1, 0, 0} : Bytes{0, 0, 1, 0});
       },
       "unexpected end of file."},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffFixture f = Small();
    c.edit(f);
    const std::string path = Write(f.Build());
    EXPECT_READ_FAILS(path, c.message);
  }
}

// Header-only reads (no rows asked) look only at the tags they need.
TEST_F(RifReaderTest, TagForms) {
  // A null `message` means the read must succeed and the three numbers are compared. With a
  // message set, the numbers are unused and left at 0.
  struct Case {
    const char *name;
    Edit edit;
    int width, height, bps;  // expected
    const char *message;     // or this failure
  } cases[] = {
      {"valid", [](TiffFixture &) {}, 3, 2, 8, nullptr},
      {"SHORT sizes",
       [](TiffFixture &f) {
         // Sizes may be SHORT as well as LONG; 65535 is the largest a SHORT can hold. The six-byte
         // strip does not matter, as no rows are asked for.
         f.tags[tiff::kImageWidth] = Short(65535);
         f.tags[tiff::kImageLength] = Short(7);
       },
       65535, 7, 8, nullptr},
      {"LONG width 65536", [](TiffFixture &f) { f.tags[tiff::kImageWidth] = Long(65536); }, 65536,
       2, 8, nullptr},
      {"largest size", [](TiffFixture &f) { f.tags[tiff::kImageLength] = Long(0x7fffffff); }, 3,
       0x7fffffff, 8, nullptr},
      {"width 0", [](TiffFixture &f) { f.tags[tiff::kImageWidth] = Long(0); }, 0, 0, 0,
       "missing image size."},
      {"width absent", [](TiffFixture &f) { f.tags.erase(tiff::kImageWidth); }, 0, 0, 0,
       "missing image size."},
      {"width ASCII", [](TiffFixture &f) { f.tags[tiff::kImageWidth] = Ascii("3"); }, 0, 0, 0,
       "missing image size."},
      {"width count 2",
       [](TiffFixture &f) {
         // A size must be a single value. Two values make the tag count as missing, even though
         // both are 3.
         f.tags[tiff::kImageWidth] = Shorts({3, 3});
       },
       0, 0, 0, "missing image size."},
      {"height 0", [](TiffFixture &f) { f.tags[tiff::kImageLength] = Short(0); }, 0, 0, 0,
       "missing image size."},
      {"width 2^31, height absent",
       [](TiffFixture &f) {
         // Two faults at once: the absent height must be reported rather than the excessive width,
         // so both tags are looked up before either range is checked.
         f.tags[tiff::kImageWidth] = Long(0x80000000u);
         f.tags.erase(tiff::kImageLength);
       },
       0, 0, 0, "missing image size."},
      {"width 2^31", [](TiffFixture &f) { f.tags[tiff::kImageWidth] = Long(0x80000000u); }, 0, 0, 0,
       "too large image size."},
      {"height 2^32-1", [](TiffFixture &f) { f.tags[tiff::kImageLength] = Long(0xffffffffu); }, 0,
       0, 0, "too large image size."},
      {"BPS LONG", [](TiffFixture &f) { f.tags[tiff::kBitsPerSample] = Long(8); }, 3, 2, 1,
       nullptr},
      {"BPS count 3",
       [](TiffFixture &f) {
         // A BitsPerSample of the wrong type or count is not an error: the depth falls back to 1,
         // the TIFF default. Only a proper single SHORT outside 1 to 16 is rejected.
         f.tags[tiff::kBitsPerSample] = Shorts({8, 8, 8});
       },
       3, 2, 1, nullptr},
      {"BPS absent", [](TiffFixture &f) { f.tags.erase(tiff::kBitsPerSample); }, 3, 2, 1, nullptr},
      {"BPS 16", [](TiffFixture &f) { f.tags[tiff::kBitsPerSample] = Short(16); }, 3, 2, 16,
       nullptr},
      {"BPS 17", [](TiffFixture &f) { f.tags[tiff::kBitsPerSample] = Short(17); }, 0, 0, 0,
       "bad bits per sample."},
      {"BPS 0", [](TiffFixture &f) { f.tags[tiff::kBitsPerSample] = Short(0); }, 0, 0, 0,
       "bad bits per sample."},
      {"compression 7, no photometric, no strips",
       [](TiffFixture &f) {
         // Each of these four edits would stop a read of the rows. They pass here because the tags
         // are not looked at when only size and depth are wanted.
         f.tags[tiff::kCompression] = Short(7);
         f.tags.erase(tiff::kPhotometric);
         f.tags.erase(tiff::kStripOffsets);
         f.tags[tiff::kRowsPerStrip] = Long(0);
       },
       3, 2, 8, nullptr},
  };
  for (bool big : {false, true}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(big ? "MM: " : "II: ") + c.name);
      TiffFixture f = Small(big);
      c.edit(f);
      const std::string path = Write(f.Build());
      if (c.message) {
        // EXPECT_READ_FAILS does not fit here, because it also asks for rows and description and
        // could therefore meet other checks.
        EXPECT_EXIT(ReadAll(path, false), ::testing::ExitedWithCode(1),
                    ::testing::Eq(FatalLine(path, c.message)));
      } else {
        // ReadBack starts its numbers at -1, so a value the reader failed to set cannot pass for
        // an expected one.
        ReadBack r = ReadAll(path, false);
        EXPECT_EQ(r.width, c.width);
        EXPECT_EQ(r.height, c.height);
        EXPECT_EQ(r.bps, c.bps);
      }
    }
  }
}

// Entries are found in any order; when a tag occurs twice the first entry counts.
TEST_F(RifReaderTest, DirectoryOrderAndDuplicates) {
  TiffFixture f = Small();
  std::vector<std::uint16_t> order;
  // The map iterates in ascending tag order, so walking it backwards writes the directory in
  // descending order, the opposite of what TIFF prescribes.
  for (auto it = f.tags.rbegin(); it != f.tags.rend(); ++it) order.push_back(it->first);
  const std::string reversed = Write(f.Build(order), "reversed.tif");
  ReadBack r = ReadAll(reversed);
  EXPECT_EQ(r.width, 3);
  EXPECT_EQ(r.height, 2);
  EXPECT_EQ(r.samples, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));

  // A second ImageWidth, BitsPerSample and Compression after the first ones: ignored.
  TiffBuilder t;
  const std::uint32_t strip = t.Append({1, 2, 3, 4, 5, 6});
  // The values that come second would each show: width 6 instead of 2, depth 4 instead of 8, and
  // compression 7, which is fatal. With the first ones, 2 x 3 samples use up the 6-byte strip
  // exactly.
  t.ShortEntry(tiff::kImageWidth, 2).ShortEntry(tiff::kImageWidth, 6);
  t.ShortEntry(tiff::kImageLength, 3);
  t.ShortEntry(tiff::kBitsPerSample, 8).ShortEntry(tiff::kBitsPerSample, 4);
  t.ShortEntry(tiff::kCompression, tiff::kNone).ShortEntry(tiff::kCompression, 7);
  t.ShortEntry(tiff::kPhotometric, tiff::kBlackIsZero);
  // RowsPerStrip, SamplesPerPixel and PlanarConfiguration are left out of this directory, so the
  // read also depends on the reader's defaults for them.
  t.LongEntry(tiff::kStripOffsets, strip).LongEntry(tiff::kStripByteCounts, 6);
  const std::string twice = Write(t.Build(), "twice.tif");
  r = ReadAll(twice);
  EXPECT_EQ(r.width, 2);
  EXPECT_EQ(r.height, 3);
  EXPECT_EQ(r.bps, 8);
  EXPECT_EQ(r.samples, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
}

// Only what is asked for is read: a BPS-only call needs no image size, a size-only call no BPS.
TEST_F(RifReaderTest, ReadsOnlyWhatIsAsked) {
  // The reader is called directly in this test, since ReadAll always passes pointers for width,
  // height and depth.
  TiffFixture f = Small();
  f.tags.erase(tiff::kImageWidth);
  const std::string noWidth = Write(f.Build(), "nowidth.tif");
  int bps = -1;
  ReadImageFile(noWidth.c_str(), nullptr, nullptr, &bps, nullptr, nullptr);
  EXPECT_EQ(bps, 8);
  // There is no value to compare: the call passes if it returns, because a complaint about the
  // missing width would end the test program.
  ReadImageFile(noWidth.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);  // header only

  f = Small();
  f.tags[tiff::kBitsPerSample] = Short(99);
  const std::string badBps = Write(f.Build(), "badbps.tif");
  int width = -1, height = -1;
  ReadImageFile(badBps.c_str(), &width, &height, nullptr, nullptr, nullptr);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  // The same file must fail once the depth is requested, which proves that the size-only call
  // above really skipped a bad value. The call runs in a child process, so `bps` here keeps its
  // value.
  EXPECT_EXIT(ReadImageFile(badBps.c_str(), nullptr, nullptr, &bps, nullptr, nullptr),
              ::testing::ExitedWithCode(1),
              ::testing::Eq(FatalLine(badBps, "bad bits per sample.")));
}

TEST_F(RifReaderTest, Description) {
  struct Case {
    const char *name;
    Edit edit;
    // Kept apart from `text` because a description of count 0 is present but empty: the reader
    // hands back a string of length 0, not a null pointer.
    bool present;
    std::string text;
  } cases[] = {
      {"absent", [](TiffFixture &) {}, false, ""},
      {"inline", [](TiffFixture &f) { f.tags[tiff::kImageDescription] = Ascii("abc"); }, true,
       "abc"},
      {"at offset",
       [](TiffFixture &f) { f.tags[tiff::kImageDescription] = Ascii("potential, 16 bits"); }, true,
       "potential, 16 bits"},
      {"not ASCII", [](TiffFixture &f) { f.tags[tiff::kImageDescription] = Short(65); }, false, ""},
      {"count 0",
       [](TiffFixture &f) { f.tags[tiff::kImageDescription] = Raw(tiff::kAscii, 0, {'x'}); }, true,
       ""},
      // The text is the count's bytes, NUL or not, with one NUL added.
      {"inline without NUL",
       [](TiffFixture &f) {
         // Four characters fill the value field with no room for a NUL, so the terminator has to
         // come from the reader's own buffer.
         f.tags[tiff::kImageDescription] = Raw(tiff::kAscii, 4, {'w', 'x', 'y', 'z'});
       },
       true, "wxyz"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Big-endian on purpose: inline text is a run of bytes, so "abc" must come back in file order
    // and not swapped like a number.
    TiffFixture f = Small(true);
    c.edit(f);
    const std::string path = Write(f.Build());
    ReadBack r = ReadAll(path, true, true);
    EXPECT_EQ(r.hasDescription, c.present);
    EXPECT_EQ(r.description, c.text);
    EXPECT_EQ(r.samples, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));
  }
  // A description ending past the end of the file, and one whose count cannot be held with its NUL
  // in 32 bits.
  for (std::uint32_t count : {1000u, 0xffffffffu}) {
    TiffFixture f = Small();
    // Offset 8 lies inside the file, so only the end is at fault: 8 + 1000 = 1008 is past it. For
    // 0xffffffff, adding one byte for the NUL in 32 bits gives 0, so a size computed that way
    // would look tiny.
    f.tags[tiff::kImageDescription] = Raw(tiff::kAscii, count, {8, 0, 0, 0});
    const std::string path = Write(f.Build());
    EXPECT_EXIT(ReadAll(path, false, true), ::testing::ExitedWithCode(1),
                ::testing::Eq(FatalLine(path, "missing image description.")));
  }
}

// Samples as stored: packing, byte order, fill order, differencing, photometric 0.
TEST_F(RifReaderTest, SampleLayouts) {
  struct Case {
    const char *name;
    bool big;
    int width, height, bps;
    // Rows are padded to whole bytes. Three 12-bit samples take 36 bits, so a row occupies 5
    // bytes: AB CD EF 12 34 gives ABC, DEF, 123, the last 4 is padding, and the second row starts
    // at 56.
    Bytes strip;
    // Empty when the plain fixture is enough. Fill order 2 reverses the bits of whole bytes before
    // samples are cut out, so 0x01 becomes 0x80 and yields 8 and 0 at 4 bits. A Compression tag of
    // type LONG is ignored, so its strip is read as uncompressed.
    Edit edit;
    // With differencing, sums wrap at the sample depth and restart on each row. At 4 bits, F 1 1
    // gives 15, then 16 mod 16 = 0, then 1. At 16 bits the second row starts afresh with 5, then 5
    // + 0xFFFF wraps to 4.
    std::vector<std::uint16_t> samples;
  } cases[] = {
      {"12 bits, rows start on a byte",
       false,
       3,
       2,
       12,
       {0xAB, 0xCD, 0xEF, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE},
       nullptr,
       {0xABC, 0xDEF, 0x123, 0x567, 0x89A, 0xBCD}},
      {"1 bit, width 10", false, 10, 2, 1, {0xA5, 0xFF, 0x00, 0x7F}, nullptr, {1, 0, 1, 0, 0, 1, 0,
                                                                               1, 1, 1, 0, 0, 0, 0,
                                                                               0, 0, 0, 0, 0, 1}},
      {"16 bits MM", true, 1, 1, 16, {0x12, 0x34}, nullptr, {0x1234}},
      {"16 bits II", false, 1, 1, 16, {0x12, 0x34}, nullptr, {0x3412}},
      {"fill order 2",
       false,
       2,
       1,
       8,
       {0x01, 0x03},
       [](TiffFixture &f) { f.tags[tiff::kFillOrder] = Short(tiff::kLowBitFirst); },
       {0x80, 0xC0}},
      {"fill order 1",
       false,
       2,
       1,
       8,
       {0x01, 0x03},
       [](TiffFixture &f) { f.tags[tiff::kFillOrder] = Short(tiff::kHighBitFirst); },
       {0x01, 0x03}},
      {"fill order 2, 4 bits",
       false,
       2,
       1,
       4,
       {0x01},
       [](TiffFixture &f) { f.tags[tiff::kFillOrder] = Short(tiff::kLowBitFirst); },
       {8, 0}},
      {"differencing 4 bits wraps",
       false,
       3,
       1,
       4,
       {0xF1, 0x10},
       [](TiffFixture &f) { f.tags[tiff::kPredictor] = Short(tiff::kHorizontalDifferencing); },
       {15, 0, 1}},
      {"differencing 16 bits MM",
       true,
       3,
       2,
       16,
       {0xFF, 0xFF, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05, 0xFF, 0xFF, 0x00, 0x00},
       [](TiffFixture &f) { f.tags[tiff::kPredictor] = Short(tiff::kHorizontalDifferencing); },
       {0xFFFF, 1, 2, 5, 4, 4}},
      {"differencing width 1",
       false,
       1,
       2,
       8,
       {7, 9},
       [](TiffFixture &f) { f.tags[tiff::kPredictor] = Short(tiff::kHorizontalDifferencing); },
       {7, 9}},
      {"predictor 1",
       false,
       2,
       1,
       8,
       {7, 9},
       [](TiffFixture &f) { f.tags[tiff::kPredictor] = Short(tiff::kNoPredictor); },
       {7, 9}},
      {"photometric 0 not inverted",
       false,
       2,
       1,
       8,
       {0, 255},
       [](TiffFixture &f) { f.tags[tiff::kPhotometric] = Short(tiff::kWhiteIsZero); },
       {0, 255}},
      {"compression as LONG is none",
       false,
       2,
       1,
       8,
       {3, 4},
       [](TiffFixture &f) { f.tags[tiff::kCompression] = Long(tiff::kLZW); },
       {3, 4}},
      {"compression absent",
       false,
       2,
       1,
       8,
       {3, 4},
       [](TiffFixture &f) { f.tags.erase(tiff::kCompression); },
       {3, 4}},
      {"rows per strip absent",
       false,
       1,
       3,
       8,
       {3, 4, 5},
       [](TiffFixture &f) { f.tags.erase(tiff::kRowsPerStrip); },
       {3, 4, 5}},
      {"rows per strip 2^32-1",
       false,
       1,
       3,
       8,
       {3, 4, 5},
       [](TiffFixture &f) { f.tags[tiff::kRowsPerStrip] = Long(0xffffffffu); },
       {3, 4, 5}},
      {"rows per strip as SHORT above height",
       false,
       1,
       3,
       8,
       {3, 4, 5},
       [](TiffFixture &f) { f.tags[tiff::kRowsPerStrip] = Short(9); },
       {3, 4, 5}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TiffFixture f(c.width, c.height, c.bps, {c.strip}, c.big);
    // Calling an empty std::function throws, so cases with a null edit have to be skipped.
    if (c.edit) c.edit(f);
    const std::string path = Write(f.Build());
    // A successful read must be silent. Capturing stderr catches a stray warning that the sample
    // comparison would miss.
    testing::internal::CaptureStderr();
    ReadBack r = ReadAll(path);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
    EXPECT_EQ(r.bps, c.bps);
    EXPECT_EQ(r.samples, c.samples);
  }
}

// Every depth from 1 to 16 in both byte orders, several strips, odd width: what the test's own
// packer stores comes back, every sample below 2^BPS.
TEST_F(RifReaderTest, EveryDepthRoundTrips) {
  // The fixed seed gives the same samples on every run, so a failing depth can be reproduced.
  std::mt19937 random(7);
  // At width 13 a row ends on a byte boundary only for 8 and 16 bits. At 5 bits, for example, 65
  // bits need 9 bytes, so row padding is exercised at the other depths.
  const int width = 13, height = 5;
  for (bool big : {false, true}) {
    for (int bps = 1; bps <= 16; ++bps) {
      SCOPED_TRACE(std::to_string(bps) + (big ? " bits MM" : " bits II"));
      std::vector<std::uint16_t> samples(width * height);
      for (auto &s : samples) s = static_cast<std::uint16_t>(random() & ((1u << bps) - 1));
      // Forces the largest value into the first sample, so every bit of the depth is used at least
      // once whatever the generator returns. At 16 bits this is 65535, which still fits the sample
      // type.
      samples[0] = static_cast<std::uint16_t>((1u << bps) - 1);
      const std::string path = Write(UncompressedTiff(width, height, bps, samples, big, 2));
      ReadBack r = ReadAll(path);
      EXPECT_EQ(r.bps, bps);
      EXPECT_EQ(r.samples, samples);
    }
  }
}

// Height 10 in strips of 4: strips of 4, 4 and 2 rows, each started at its own offset; the
// end check runs after rows 3, 7 and 9, so only the last strip's extra byte is reported.
TEST_F(RifReaderTest, StripsOfRowsPerStrip) {
  std::vector<Bytes> strips = {{0, 1, 2, 3}, {4, 5, 6, 7}, {8, 9, 99}};
  TiffFixture f(1, 10, 8, strips);
  f.tags[tiff::kRowsPerStrip] = Short(4);
  // Strips stored in reverse, so an offset table read wrongly shows.
  TiffBuilder t;
  // This builder serves only to learn the offsets. Declarators are evaluated from left to right,
  // so strip 2 is appended first and strip 0 last.
  const std::uint32_t o2 = t.Append(strips[2]), o1 = t.Append(strips[1]), o0 = t.Append(strips[0]);
  f.tags[tiff::kStripOffsets] = Longs({o0, o1, o2});
  // Listed by strip number, like the offsets. Left empty, the table would be filled in storage
  // order as 3, 4, 4 and no longer match them.
  f.tags[tiff::kStripByteCounts] = Shorts({4, 4, 3});
  // Must repeat the Append order used above: Build appends these blocks first to a fresh builder,
  // and only then do the offsets worked out earlier hold.
  f.strips = {strips[2], strips[1], strips[0]};
  const std::string path = Write(f.Build());
  testing::internal::CaptureStderr();
  ReadBack r = ReadAll(path);
  // One warning is expected for the whole file: strip 2 has 3 bytes for its 2 rows, and the
  // surplus 99 must not appear among the samples.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), WarningLine(path, "too many codes"));
  EXPECT_EQ(r.samples, (std::vector<std::uint16_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

// Strip tables: SHORT for 2 strips in the value field, SHORT for 3 at an offset, LONG for 1 in the
// value field and LONG for 2 at an offset.
TEST_F(RifReaderTest, StripTableForms) {
  for (int strips : {1, 2, 3}) {
    for (std::uint16_t type : {tiff::kShort, tiff::kLong}) {
      SCOPED_TRACE(std::to_string(strips) + (type == tiff::kShort ? " SHORT" : " LONG"));
      std::vector<Bytes> data;
      std::vector<std::uint32_t> offsets, counts;
      // Height equals the number of strips because RowsPerStrip is set to 1 below; the strip data
      // is assigned once it has been built.
      TiffFixture f(2, strips, 8, {});
      for (int k = 0; k < strips; ++k)
        data.push_back({std::uint8_t(10 * k), std::uint8_t(10 * k + 1)});
      TiffBuilder t;
      // The offsets are predicted by appending the same blocks in the same order as Build will.
      // They are small enough for the SHORT form, which would cut off anything above 65535.
      for (const Bytes &d : data) offsets.push_back(t.Append(d)), counts.push_back(2);
      f.strips = data;
      f.tags[tiff::kRowsPerStrip] = Short(1);
      f.tags[tiff::kStripOffsets] = type == tiff::kShort ? Shorts(offsets) : Longs(offsets);
      f.tags[tiff::kStripByteCounts] = type == tiff::kShort ? Shorts(counts) : Longs(counts);
      const std::string path = Write(f.Build());
      std::vector<std::uint16_t> expected;
      for (const Bytes &d : data) expected.insert(expected.end(), d.begin(), d.end());
      EXPECT_EQ(ReadAll(path).samples, expected);
    }
  }
}

// Tables and texts longer than the reader's first allocation for them: 5000 one-row strips, a
// 10000-byte description.
TEST_F(RifReaderTest, LongTablesAndDescription) {
  const int height = 5000;
  std::vector<Bytes> strips;
  std::vector<std::uint32_t> counts;
  std::vector<std::uint16_t> expected;
  for (int y = 0; y < height; ++y) {
    // Both bytes change from row to row, so neighbouring strips differ and a slipped table index
    // shows. Values wrap at 256: row 40 holds 280 - 256 = 24 and 40.
    strips.push_back({std::uint8_t(y * 7), std::uint8_t(y)});
    counts.push_back(2);
    expected.push_back(std::uint8_t(y * 7));
    expected.push_back(std::uint8_t(y));
  }
  TiffFixture f(2, height, 8, strips, true);
  f.tags[tiff::kRowsPerStrip] = Short(1);
  // The byte counts are SHORT while the offsets stay LONG, filled in by Build, so one read loads a
  // long table of each type.
  f.tags[tiff::kStripByteCounts] = Shorts(counts);
  std::string text;
  for (int i = 0; i < 10000; ++i) text.push_back(static_cast<char>('a' + i % 26));
  f.tags[tiff::kImageDescription] = Ascii(text);
  const std::string path = Write(f.Build());
  ReadBack r = ReadAll(path, true, true);
  EXPECT_EQ(r.samples, expected);
  EXPECT_EQ(r.description, text);
}

// Offsets are unsigned 32-bit: a directory and a strip between 2 GiB and 4 GiB are read (the file
// is sparse, so it takes no room on disk).
TEST_F(RifReaderTest, OffsetsBeyondTwoGiB) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    // Both are above 0x7fffffff and would turn negative in a signed 32-bit integer. The strip lies
    // behind the directory, so the reader has to seek forward from one to the other.
    const std::uint32_t strip = 0xC0000010u, directory = 0x90000000u;
    TiffFixture f(3, 1, 8, {}, big);
    // With no strips in the fixture these tables cannot be filled in, so they are given directly.
    // Each is a single value kept inside its entry, which lets the directory be moved without
    // adjusting any other offset.
    f.tags[tiff::kStripOffsets] = Long(strip);
    f.tags[tiff::kStripByteCounts] = Long(3);
    Bytes built = f.Build();
    // The directory of `built` starts right after its 8-byte header, since it has no data blocks.
    Bytes header(built.begin(), built.begin() + 8), entries(built.begin() + 8, built.end());
    // Used only to encode a LONG in the file's byte order.
    TiffBuilder order(big);
    Bytes offset = order.Long(directory);
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory, so this points the
    // header at the new place.
    std::copy(offset.begin(), offset.end(), header.begin() + 4);
    const std::string path = dir / "sparse.tif";
    std::FILE *out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(header.data(), 1, header.size(), out);
    // Seeking past the end and then writing leaves a hole instead of stored zeros. fseeko takes an
    // off_t, which must be wider than 32 bits for these positions.
    ASSERT_EQ(fseeko(out, directory, SEEK_SET), 0);
    std::fwrite(entries.data(), 1, entries.size(), out);
    ASSERT_EQ(fseeko(out, strip, SEEK_SET), 0);
    const std::uint8_t samples[] = {7, 8, 9};
    std::fwrite(samples, 1, 3, out);
    // Buffered data is written out at the latest here, so a failure to store it stops the test
    // before the reader sees a partial file.
    ASSERT_EQ(std::fclose(out), 0);
    EXPECT_EQ(ReadAll(path).samples, (std::vector<std::uint16_t>{7, 8, 9}));
  }
}

TEST_F(RifReaderTest, UncompressedStripLength) {
  TiffFixture f = Small();
  // Six samples are needed and the strip has eight bytes, with a byte count to match. Surplus data
  // is only a warning, and 7 and 8 are dropped.
  f.strips = {{1, 2, 3, 4, 5, 6, 7, 8}};
  const std::string longer = Write(f.Build(), "longer.tif");
  testing::internal::CaptureStderr();
  ReadBack r = ReadAll(longer);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), WarningLine(longer, "too many codes"));
  EXPECT_EQ(r.samples, (std::vector<std::uint16_t>{1, 2, 3, 4, 5, 6}));

  // Build recomputes the byte count as 5, so the file is consistent and the strip itself is too
  // short, which is fatal, unlike a surplus.
  f.strips = {{1, 2, 3, 4, 5}};
  const std::string shorter = Write(f.Build(), "shorter.tif");
  EXPECT_READ_FAILS(shorter, "too few codes.");

  // The byte count promises more than the file holds.
  f = Small();
  f.tags[tiff::kStripByteCounts] = Long(6);
  // Starts the strip 3 bytes before the end while the count says 6, so the file runs out first and
  // the message is not the one for too few codes. Replacing the offset leaves the file size
  // unchanged, as one LONG fits inside the entry either way.
  f.tags[tiff::kStripOffsets] = Long(static_cast<std::uint32_t>(f.Build().size() - 3));
  const std::string cut = Write(f.Build(), "cut.tif");
  EXPECT_READ_FAILS(cut, "unexpected end of file.");
}

}  // namespace
