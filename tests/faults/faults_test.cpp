// Fault paths of the programs. Whatever goes wrong, a program ends with one line on standard error
// and status 1, prints no result line over output it failed to write, and leaves nothing half-made
// that it was not meant to. "{T}" in operands and messages stands for the test's temporary
// directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "imagelib/tiff_format.h"
#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

namespace {

std::string Expand(std::string text, const std::string &dir) {
  for (size_t at; (at = text.find("{T}")) != std::string::npos;) text.replace(at, 3, dir);
  return text;
}

// A mask with a conducting middle and a potential ramp along x, 4 x 3, as files and as stacks of
// three slices a.tif, b.tif, c.tif. The "bad" stacks have the same largest size and slice count,
// but slice b.tif is one column narrower.
class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    AllowFailedAllocations();
    const Image mask = MakeImage(4, 3, 1, [](int x, int y) { return (x + y) % 3 != 0; });
    const Image old = MakeImage(4, 3, 8, [](int x, int) { return 32 + 64 * x; });
    const Image narrow_mask = MakeImage(3, 3, 1, [](int, int) { return 1; });
    const Image narrow_old = MakeImage(3, 3, 8, [](int x, int) { return 40 * x; });
    WriteImage(dir_ / "mask.tif", mask);
    WriteImage(dir_ / "old.tif", old);
    WriteText(dir_ / "plain", "not a directory\n");
    for (const char *stack : {"masks", "olds", "masks_bad", "olds_bad", "out"})
      MakeDir(dir_ / stack);
    for (const std::string name : {"a.tif", "b.tif", "c.tif"}) {
      const bool narrow = name == "b.tif";
      WriteImage(dir_ / ("masks/" + name), mask);
      WriteImage(dir_ / ("olds/" + name), old);
      WriteImage(dir_ / ("masks_bad/" + name), narrow ? narrow_mask : mask);
      WriteImage(dir_ / ("olds_bad/" + name), narrow ? narrow_old : old);
    }
  }

  RunResult RunExpanded(const std::string &program, const std::vector<std::string> &operands) {
    std::vector<std::string> expanded;
    for (const std::string &operand : operands) expanded.push_back(Expand(operand, dir_.path()));
    RunResult r = RunProgram(program, expanded);
    r.err = WithoutSanitizerWarnings(r.err);
    return r;
  }

  TempDir dir_;
};

struct FaultCase {
  const char *name;
  const char *program;
  std::vector<std::string> operands;
  const char *expected_err;  // the whole of standard error
  // The amplitude programs print their maximum before they store; everyone else prints nothing.
  bool prints_before_store = false;
};
// Shown by its name where a test lists its cases.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

// Outputs that cannot be written: a full device, a missing directory, a path through a regular
// file. (As root a read-only directory is still writable, so none is used.)
const FaultCase kUnwritable[] = {
    {"Lpx2dFullDevice",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/old.tif", "3", "/dev/full"},
     "/dev/full : file not stored.\n"},
    {"Lpx2dMissingDirectory",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/old.tif", "3", "{T}/none/new.tif"},
     "{T}/none/new.tif : file not stored.\n"},
    {"Lpx2dParentIsAFile",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/old.tif", "3", "{T}/plain/new.tif"},
     "{T}/plain/new.tif : file not stored.\n"},
    {"Lpx3dMissingDirectory",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/olds", "3", "{T}/none"},
     "{T}/none/a.tif : file not stored.\n"},
    {"Lpx3dFullDeviceAsDirectory",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/olds", "3", "/dev/full"},
     "/dev/full/a.tif : file not stored.\n"},
    {"Rmp2dFullDevice", "rmp_2d_x", {"4", "3", "8", "/dev/full"}, "/dev/full : file not stored.\n"},
    {"Rmp2dMissingDirectory",
     "rmp_2d_x",
     {"{T}/mask.tif", "8", "{T}/none/ramp.tif"},
     "{T}/none/ramp.tif : file not stored.\n"},
    {"Rmp3dMissingDirectory",
     "rmp_3d_z",
     {"4", "3", "2", "8", "{T}/none"},
     "{T}/none/0.tif : file not stored.\n"},
    {"Rmp3dParentIsAFile",
     "rmp_3d_z",
     {"{T}/masks", "8", "{T}/plain"},
     "{T}/plain/a.tif : file not stored.\n"},
    {"Zom2dFullDevice",
     "zom_2d",
     {"{T}/old.tif", "8", "6", "/dev/full"},
     "/dev/full : file not stored.\n"},
    {"Zom3dMissingDirectory",
     "zom_3d",
     {"{T}/olds", "{T}/masks", "{T}/none"},
     "{T}/none/a.tif : file not stored.\n"},
    {"Blk2dFullDevice",
     "blk_2d",
     {"{T}/mask.tif", "2", "/dev/full"},
     "/dev/full : file not stored.\n"},
    {"Blk3dParentIsAFile",
     "blk_3d",
     {"{T}/masks", "2", "{T}/plain"},
     "{T}/plain/0.tif : file not stored.\n"},
    {"Grm2dFullDevice",
     "grm_2d_x",
     {"{T}/mask.tif", "{T}/old.tif", "8", "/dev/full"},
     "/dev/full : file not stored.\n",
     true},
    // Found before the amplitude is formed, so nothing is printed.
    {"Grm3dMissingDirectory",
     "grm_3d_z",
     {"{T}/masks", "{T}/olds", "1.5", "8", "{T}/none"},
     "{T}/none/a.tif : file not stored.\n"},
};

class Unwritable : public Faults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Unwritable, ReportsTheWriterAndNoResult) {
  const FaultCase &c = GetParam();
  RunResult r = RunExpanded(c.program, c.operands);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, Expand(c.expected_err, dir_.path()));
  if (c.prints_before_store) {
    // The maximum, one line, then the failed store.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(FileExists(dir_ / "none"));
  EXPECT_EQ(ListDir(dir_ / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Outputs, Unwritable, ::testing::ValuesIn(kUnwritable),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                           return info.param.name;
                         });

// Stacks whose slices change size: the listing takes the largest size, and the first slice of
// another size that a program reads ends it. A stack is one store, so nothing of it is stored, not
// even the slices complete before the failure (coarse slices before the narrow fine slice, the
// output slice before the needed one).
constexpr char kNotMatch[] = "pixel number not match.\n";
const FaultCase kChangingSize[] = {
    {"Lpx3dMaskSlice", "lpx_3d_z_rb64", {"{T}/masks_bad", "{T}/olds", "3", "{T}/out"}, kNotMatch},
    {"Lpx3dOldSlice", "lpx_3d_z_rb64", {"{T}/masks", "{T}/olds_bad", "3", "{T}/out"}, kNotMatch},
    {"Grm3dPotentialSlice", "grm_3d_z", {"{T}/masks", "{T}/olds_bad", "8", "{T}/out"}, kNotMatch},
    {"Blk3dFineSlice", "blk_3d", {"{T}/masks_bad", "1", "{T}/out"}, kNotMatch},
    {"Zom3dNeededSlice", "zom_3d", {"{T}/olds_bad", "4", "3", "3", "{T}/out"}, kNotMatch},
};

class ChangingSize : public Faults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ChangingSize, EndsAtTheSliceWithPixelNumberNotMatch) {
  const FaultCase &c = GetParam();
  RunResult r = RunExpanded(c.program, c.operands);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.expected_err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(ListDir(dir_ / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Stacks, ChangingSize, ::testing::ValuesIn(kChangingSize),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                           return info.param.name;
                         });

TEST_F(Faults, Zom3dNeverReadsASkippedSliceOfAnotherSize) {
  // Two new slices from three old ones sample old slices 0 and 2 and skip the narrow slice 1.
  RunResult r = RunExpanded("zom_3d", {"{T}/olds_bad", "4", "3", "2", "{T}/out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir_ / "out"), (std::vector<std::string>{"0.tif", "1.tif"}));
}

// A 100-byte little-endian TIFF that claims a 16-bit image of width x height in one uncompressed
// strip of 14 bytes, whose byte count claims `count` bytes.
Bytes ClaimingFile(std::uint32_t width, std::uint32_t height, std::uint32_t count) {
  TiffBuilder file;
  const std::uint32_t strip = file.Append(Bytes(14, 0x5a));
  file.LongEntry(tiff::kImageWidth, width)
      .LongEntry(tiff::kImageLength, height)
      .ShortEntry(tiff::kBitsPerSample, 16)
      .ShortEntry(tiff::kPhotometric, tiff::kBlackIsZero)
      .LongEntry(tiff::kStripOffsets, strip)
      .LongEntry(tiff::kStripByteCounts, count);
  return file.Build();
}

struct ClaimCase {
  const char *name;
  std::uint32_t width, height, count;
  // Messages the reader may give: where the machine can reserve the claimed size, the strip runs
  // short; where it cannot, the allocation fails first.
  std::vector<std::string> messages;
};
// Shown by its name where a test lists its cases.
void PrintTo(const ClaimCase &c, std::ostream *os) { *os << c.name; }

const ClaimCase kClaims[] = {
    {"Claims65535Squared", 65535, 65535, 14, {"too few codes.", "no allocatable memory for cell."}},
    {"StripClaimsFourGigabytes",
     65535,
     65535,
     0xffffffffu,
     {"unexpected end of file.", "no allocatable memory for cell."}},
    {"ClaimsLargestSize", 0x7fffffff, 0x7fffffff, 14, {"no allocatable memory for cell."}},
    {"ClaimsOneLongColumn",
     1,
     0x7fffffff,
     14,
     {"too few codes.", "no allocatable memory for cell."}},
};

class HugeClaim : public Faults, public ::testing::WithParamInterface<ClaimCase> {};

// The 2D programs read their images whole before anything else: the reader's message ends them.
TEST_P(HugeClaim, EveryReaderEndsWithItsOwnMessage) {
  const ClaimCase &c = GetParam();
  const std::string huge = dir_ / "huge.tif";
  WriteBytes(huge, ClaimingFile(c.width, c.height, c.count));
  const std::vector<std::pair<const char *, std::vector<std::string>>> runs = {
      {"lpx_2d_x_rb64", {huge, "{T}/old.tif", "1", "{T}/new.tif"}},
      {"lpx_2d_x_rb64", {"{T}/mask.tif", huge, "1", "{T}/new.tif"}},
      {"zom_2d", {huge, "4", "3", "{T}/new.tif"}},
      {"blk_2d", {huge, "2", "{T}/new.tif"}},
      {"grm_2d_x", {"{T}/mask.tif", huge}},
  };
  for (const auto &run : runs) {
    SCOPED_TRACE(std::string(run.first) + " " + run.second[0] + " " + run.second[1]);
    RunResult r = RunExpanded(run.first, run.second);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    bool known = false;
    for (const std::string &message : c.messages) known |= r.err == huge + " : " + message + "\n";
    EXPECT_TRUE(known) << r.err;
    EXPECT_FALSE(FileExists(dir_ / "new.tif"));
  }
}

INSTANTIATE_TEST_SUITE_P(Files, HugeClaim, ::testing::ValuesIn(kClaims),
                         [](const ::testing::TestParamInfo<ClaimCase> &info) {
                           return info.param.name;
                         });

// Operands at the edges of the integer ranges: what does not fit is refused, never wrapped into a
// small valid value (4294967304 would wrap to 8, 4294967296 to 0).
const FaultCase kRangeEdges[] = {
    {"SweepCountAboveThirtyTwoBits",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/old.tif", "4294967296", "{T}/new.tif"},
     "bad relaxation iteration count.\n"},
    {"SweepCountAboveSixtyFourBits",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/old.tif", "18446744073709551617", "{T}/new.tif"},
     "bad relaxation iteration count.\n"},
    {"SweepCountNegative",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/old.tif", "-1", "{T}/new.tif"},
     "bad relaxation iteration count.\n"},
    {"SweepCountEmpty",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/old.tif", "", "{T}/new.tif"},
     "bad relaxation iteration count.\n"},
    {"SweepCount3dAboveThirtyTwoBits",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/olds", "4294967297", "{T}/out"},
     "bad relaxation iteration count.\n"},
    {"SizeAboveInt32", "rmp_2d_x", {"2147483648", "3", "8", "{T}/new.tif"}, "bad pixel number.\n"},
    {"SizeFarAboveInt64",
     "rmp_2d_x",
     {"4", "99999999999999999999", "8", "{T}/new.tif"},
     "bad pixel number.\n"},
    {"SizeMostNegative",
     "rmp_3d_z",
     {"4", "3", "-2147483648", "8", "{T}/out"},
     "bad pixel number.\n"},
    {"SizeWrapsToValid",
     "zom_2d",
     {"{T}/old.tif", "4294967300", "3", "{T}/new.tif"},
     "bad pixel number.\n"},
    {"LargestSizesDoNotFit",
     "rmp_2d_x",
     {"2147483647", "2147483647", "8", "{T}/new.tif"},
     "memory allocation error.\n"},
    {"LargestSizes3dDoNotFit",
     "rmp_3d_z",
     {"2147483647", "2147483647", "1", "8", "{T}/out"},
     "memory allocation error.\n"},
    {"LargestResampleDoesNotFit",
     "zom_2d",
     {"{T}/old.tif", "2147483647", "2147483647", "{T}/new.tif"},
     "memory allocation error.\n"},
    {"BpsWrapsToEight",
     "rmp_2d_x",
     {"4", "3", "4294967304", "{T}/new.tif"},
     "bad bits per sample (BPS).\n"},
    {"BpsWrapsToEightInAmplitude",
     "grm_2d_x",
     {"{T}/mask.tif", "{T}/old.tif", "4294967304", "{T}/new.tif"},
     "bad bits per sample (BPS).\n"},
    {"BlockSizeAboveInt32",
     "blk_2d",
     {"{T}/mask.tif", "2147483648", "{T}/new.tif"},
     "bad block size.\n"},
    {"BlockSizeWrapsToOne",
     "blk_3d",
     {"{T}/masks", "1", "1", "4294967297", "{T}/out"},
     "bad block size.\n"},
};

class RangeEdge : public Faults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(RangeEdge, IsRefusedWithItsMessage) {
  const FaultCase &c = GetParam();
  RunResult r = RunExpanded(c.program, c.operands);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, c.expected_err);
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(FileExists(dir_ / "new.tif"));
  EXPECT_EQ(ListDir(dir_ / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Operands, RangeEdge, ::testing::ValuesIn(kRangeEdges),
                         [](const ::testing::TestParamInfo<FaultCase> &info) {
                           return info.param.name;
                         });

// At the valid edges the programs run: no sweep at all, and a block as large as an int can be.
TEST_F(Faults, ZeroSweepsStoreAndReport) {
  RunResult r = RunExpanded("lpx_2d_x_rb64", {"{T}/mask.tif", "{T}/old.tif", "0", "{T}/new.tif"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
  EXPECT_TRUE(FileExists(dir_ / "new.tif"));
}

TEST_F(Faults, LargestBlockGivesOneCell) {
  RunResult r = RunExpanded("blk_2d", {"{T}/mask.tif", "2147483647", "{T}/new.tif"});
  ASSERT_EQ(r.status, 0) << r.err;
  Image coarse = ReadImage(dir_ / "new.tif");
  EXPECT_EQ(coarse, MakeImage(1, 1, 1, [](int, int) { return 1; }));
}

}  // namespace
