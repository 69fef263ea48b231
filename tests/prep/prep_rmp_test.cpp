// rmp_3d_{x,y,z} and rmp_2d_{x,y} run as a user runs them.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/prep/prep_fixture.h"
#include "tests/support/fixtures.h"

namespace {

// Each row of the image.
std::vector<std::vector<int>> Rows(const Image &image) {
  // Starts with one empty row per image line, so the pushes give each row exactly the image's
  // width in values; a wrong width then shows in the comparison just as a wrong sample does.
  std::vector<std::vector<int>> rows(image.height);
  for (int y = 0; y < image.height; y++)
    for (int x = 0; x < image.width; x++) rows[y].push_back(image.at(x, y));
  return rows;
}

// The 3D programs take three operands (mask form) or five (sizes), the 2D ones three or four, so
// the cases sit just below, between and just above those counts.
TEST(Rmp, OperandCountsOtherThanTheFormsPrintUsage) {
  const struct {
    const char *program;
    std::vector<std::string> operands;
  } cases[] = {
      {"rmp_3d_x", {}},
      {"rmp_3d_y", {"m", "8"}},
      {"rmp_3d_z", {"4", "4", "8", "out"}},
      {"rmp_3d_z", {"4", "4", "4", "8", "out", "x"}},
      {"rmp_2d_x", {}},
      {"rmp_2d_y", {"m", "8"}},
      {"rmp_2d_x", {"4", "4", "4", "8", "out"}},
  };
  // Also the working directory of the runs, so a file written under a relative operand such as
  // "out" would show in the listing below.
  TempDir dir;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program + std::string(" with ") + std::to_string(c.operands.size()) +
                 " operands");
    EXPECT_FAILS_WITH(RunProgram(c.program, c.operands, dir.path()), UsageLine(c.program));
    EXPECT_TRUE(ListDir(dir.path()).empty());
  }
}

// Sample k of N is (2k + 1) * F / (2N) rounded down, with F the largest value of the depth. Four
// cells at 8 bits give 255/8 = 31, 765/8 = 95, 1275/8 = 159 and 1785/8 = 223; two cells give 255/4
// = 63 and 765/4 = 191.
TEST(Rmp, TwoDimensionalRampsAlongEachAxis) {
  TempDir dir;
  EXPECT_SUCCEEDS(RunProgram("rmp_2d_x", {"4", "2", "8", dir / "x.tif"}));
  EXPECT_SUCCEEDS(RunProgram("rmp_2d_y", {"4", "2", "8", dir / "y.tif"}));
  Image x = ReadImage(dir / "x.tif"), y = ReadImage(dir / "y.tif");
  EXPECT_EQ(x.bps, 8);
  EXPECT_EQ(Rows(x), (std::vector<std::vector<int>>{{31, 95, 159, 223}, {31, 95, 159, 223}}));
  EXPECT_EQ(y.bps, 8);
  EXPECT_EQ(Rows(y), (std::vector<std::vector<int>>{{63, 63, 63, 63}, {191, 191, 191, 191}}));
}

TEST(Rmp, SlicesAlongZAreNumberedAndHoldTheirLayer) {
  TempDir dir;
  // The program does not make its output directory, so it has to exist before the run.
  MakeDir(dir / "out");
  EXPECT_SUCCEEDS(RunProgram("rmp_3d_z", {"2", "3", "3", "16", dir / "out"}));
  ASSERT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"0.tif", "1.tif", "2.tif"}));
  // Three layers at 16 bits: 65535/6, 3 * 65535/6 and 5 * 65535/6, each rounded down.
  const int layer[] = {10922, 32767, 54612};
  for (int z = 0; z < 3; z++)
    EXPECT_EQ(ReadImage(dir / "out/" + (std::to_string(z) + ".tif")), Filled(2, 3, 16, layer[z]))
        << z;
}

// The axis of the ramp has four cells in both runs and the other axis two, so swapped axes would
// change the image size as well as the samples. The ramp does not depend on z, hence both slices
// of a stack are equal.
TEST(Rmp, XAndYBuildsOfThreeDimensionsWriteEqualSlices) {
  TempDir dir;
  MakeDir(dir / "x");
  MakeDir(dir / "y");
  EXPECT_SUCCEEDS(RunProgram("rmp_3d_x", {"4", "2", "2", "8", dir / "x"}));
  EXPECT_SUCCEEDS(RunProgram("rmp_3d_y", {"2", "4", "2", "8", dir / "y"}));
  const std::vector<int> ramp{31, 95, 159, 223};
  Image alongX = MakeImage(4, 2, 8, [&ramp](int x, int) { return ramp[x]; });
  Image alongY = MakeImage(2, 4, 8, [&ramp](int, int y) { return ramp[y]; });
  for (const char *name : {"0.tif", "1.tif"}) {
    EXPECT_EQ(ReadImage(dir / "x/" + name), alongX) << name;
    EXPECT_EQ(ReadImage(dir / "y/" + name), alongY) << name;
  }
}

// The width is that of the last index, not of the slice count: 10 slices end at 9 and need one
// digit, 11 end at 10 and need two, 101 end at 100 and need three.
TEST(Rmp, NumberedNamesHaveOneWidthPerStack) {
  const struct {
    const char *slices;
    std::string first, last;
    size_t count;
  } cases[] = {{"10", "0.tif", "9.tif", 10},
               {"11", "00.tif", "10.tif", 11},
               {"101", "000.tif", "100.tif", 101}};
  for (const auto &c : cases) {
    // A fresh directory for each case, since the count and the first and last names are taken from
    // everything in it.
    TempDir dir;
    EXPECT_SUCCEEDS(RunProgram("rmp_3d_z", {"1", "1", c.slices, "8", dir.path()}));
    std::vector<std::string> names = ListDir(dir.path());
    ASSERT_EQ(names.size(), c.count) << c.slices;
    EXPECT_EQ(names.front(), c.first);
    EXPECT_EQ(names.back(), c.last);
    for (const std::string &name : names) EXPECT_EQ(name.size(), c.first.size()) << name;
  }
}

// The mask gives the size (largest width and height, slice count) and the file names; its samples
// are never read, so a slice whose strip is damaged changes nothing.
TEST(Rmp, MaskFormTakesTheMaskStacksSizeAndNames) {
  TempDir dir;
  MakeDir(dir / "mask");
  MakeDir(dir / "out");
  // Written out of name order on purpose: layers follow the sorted names, so a.png gets layer 0
  // although b is made first.
  PutImage(dir / "mask/b", Filled(2, 3, 1, 1));
  // The only slice 4 wide, so its header must still count towards the size although its samples
  // cannot be read. The content is TIFF whatever the name's ending says.
  PutImage(dir / "mask/a.png", Filled(4, 1, 8, 255), /*damaged=*/true);
  PutImage(dir / "mask/c.tif", Filled(3, 2, 16, 7));
  // No single slice is 4 x 3: the width comes from a.png and the height from b. Three slices at 8
  // bits give layers 255/6 = 42, 765/6 = 127 and 1275/6 = 212; the depth is the operand's, not
  // that of any mask slice.
  EXPECT_SUCCEEDS(RunProgram("rmp_3d_z", {dir / "mask", "8", dir / "out"}));
  ASSERT_EQ(ListDir(dir / "out"), (std::vector<std::string>{"a.png", "b", "c.tif"}));
  EXPECT_EQ(ReadImage(dir / "out/a.png"), Filled(4, 3, 8, 42));
  EXPECT_EQ(ReadImage(dir / "out/b"), Filled(4, 3, 8, 127));
  EXPECT_EQ(ReadImage(dir / "out/c.tif"), Filled(4, 3, 8, 212));
}

// Percent signs must pass through as plain characters in every path, input and output; a path used
// as a printf format would not come out under the same name.
TEST(Rmp, MaskFormWithTrailingSlashesAndPercentSigns) {
  TempDir dir;
  MakeDir(dir / "m%s");
  MakeDir(dir / "o%d");
  PutImage(dir / "m%s/s%n", Filled(3, 1, 8, 1));
  // The 2D run takes the slice itself as its mask and the 3D run the directory around it. Both see
  // a width of 3, so one expected ramp serves for both outputs.
  EXPECT_SUCCEEDS(RunProgram("rmp_2d_x", {dir / "m%s/s%n", "8", dir / "r%d.tif"}));
  EXPECT_SUCCEEDS(RunProgram("rmp_3d_x", {dir / "m%s/", "8", dir / "o%d/"}));
  EXPECT_EQ(ListDir(dir / "o%d"), (std::vector<std::string>{"s%n"}));
  const std::vector<int> layers{42, 127, 212};
  Image ramp = MakeImage(3, 1, 8, [&layers](int x, int) { return layers[x]; });
  EXPECT_EQ(ReadImage(dir / "o%d/s%n"), ramp);
  EXPECT_EQ(ReadImage(dir / "r%d.tif"), ramp);
}

TEST(Rmp, TwoDimensionalMaskFormReadsOnlyTheHeader) {
  TempDir dir;
  PutImage(dir / "mask.tif", Filled(4, 2, 8, 1), /*damaged=*/true);
  // The mask gives 4 x 2 and the operand 16 bits, so the two rows hold 65535/4 = 16383 and 3 *
  // 65535/4 = 49151, rounded down.
  EXPECT_SUCCEEDS(RunProgram("rmp_2d_y", {dir / "mask.tif", "16", dir / "out.tif"}));
  Image out = ReadImage(dir / "out.tif");
  EXPECT_EQ(out.bps, 16);
  EXPECT_EQ(Rows(out), (std::vector<std::vector<int>>{{16383, 16383, 16383, 16383},
                                                      {49151, 49151, 49151, 49151}}));
}

TEST(Rmp, OperandsReadAsWholeNumbers) {
  TempDir dir;
  // "08" must be read as decimal: in octal 8 is not a digit, and the number would end after the 0.
  EXPECT_SUCCEEDS(RunProgram("rmp_2d_x", {"12", "1", "08", dir / "a.tif"}));
  Image wide = ReadImage(dir / "a.tif");
  EXPECT_EQ(wide.width, 12);
  EXPECT_EQ(wide.bps, 8);
  // At 1 bit the largest value is 1, and even the last of five cells gives 9/10, which rounds down
  // to 0.
  EXPECT_SUCCEEDS(RunProgram("rmp_2d_x", {"5", "2", "1", dir / "b.tif"}));
  EXPECT_EQ(ReadImage(dir / "b.tif"), Filled(5, 2, 1, 0));
  MakeDir(dir / "stack");
  // An axis of one cell gets the middle of the range, 65535/2 = 32767.
  EXPECT_SUCCEEDS(RunProgram("rmp_3d_y", {"2", "1", "1", "16", dir / "stack"}));
  EXPECT_EQ(ReadImage(dir / "stack/0.tif"), Filled(2, 1, 16, 32767));
}

// Rows with two faults fix which check comes first: sizes before BPS, and the mask before BPS. The
// large numbers catch a cut to 32 bits: 4294967297 is 2^32 + 1 and would pass as 1, 4294967304 is
// 2^32 + 8 and would pass as 8, and 2147483648 is one more than an int holds.
TEST(Rmp, BadOperandsAndTheirOrder) {
  // The last two cases expect an allocation to fail: 2147483647 x 65536 is about 1.4e14 samples.
  AllowFailedAllocations();
  TempDir dir;
  MakeDir(dir / "out");
  const struct {
    const char *program;
    std::vector<std::string> operands;
    std::string message;
  } cases[] = {
      {"rmp_2d_x", {"abc", "2", "8", "o.tif"}, "bad pixel number."},
      {"rmp_2d_x", {"0", "2", "8", "o.tif"}, "bad pixel number."},
      {"rmp_2d_y", {"4", "-3", "8", "o.tif"}, "bad pixel number."},
      {"rmp_2d_y", {"2147483648", "2", "8", "o.tif"}, "bad pixel number."},
      {"rmp_3d_z", {"4", "4", "0", "8", "out"}, "bad pixel number."},
      {"rmp_3d_z", {"4", "4294967297", "1", "8", "out"}, "bad pixel number."},
      {"rmp_3d_x", {"abc", "2", "2", "0", "out"}, "bad pixel number."},  // before BPS
      {"rmp_2d_x", {"4", "2", "0", "o.tif"}, "bad bits per sample (BPS)."},
      {"rmp_2d_x", {"4", "2", "17", "o.tif"}, "bad bits per sample (BPS)."},
      {"rmp_3d_z", {"4", "2", "2", "abc", "out"}, "bad bits per sample (BPS)."},
      {"rmp_3d_y", {"4", "2", "2", "4294967304", "out"}, "bad bits per sample (BPS)."},
      {"rmp_2d_x", {"12abc", "1", "8", "o.tif"}, "bad pixel number."},
      {"rmp_2d_x", {"12", "1", "8bit", "o.tif"}, "bad bits per sample (BPS)."},
      {"rmp_3d_z", {"nomask", "0", "out"}, "nomask : directory not open."},  // mask before BPS
      {"rmp_3d_x", {"12", "8", "out"}, "12 : directory not open."},  // three operands: a mask
      {"rmp_2d_x", {"nomask.tif", "0", "o.tif"}, "nomask.tif : file not found."},
      {"rmp_2d_x", {"2147483647", "65536", "8", "o.tif"}, "memory allocation error."},
      {"rmp_3d_z", {"2147483647", "65536", "3", "8", "out"}, "memory allocation error."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program + std::string(" ") + ::testing::PrintToString(c.operands));
    EXPECT_FAILS_WITH(RunProgram(c.program, c.operands, dir.path()), c.message);
  }
  // Checked once after all the runs: no refused run may leave a file, neither beside "out" nor in
  // it.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"out"}));
  EXPECT_TRUE(ListDir(dir / "out").empty());
}

TEST(Rmp, MissingOutputDirectoryStopsAtTheFirstSlice) {
  TempDir dir;
  // Three slices are due, yet the one expected line names only slice 0: the run ends there instead
  // of reporting each slice.
  EXPECT_FAILS_WITH(RunProgram("rmp_3d_z", {"2", "2", "3", "8", dir / "none"}),
                    dir / "none/0.tif : file not stored.");
  EXPECT_FAILS_WITH(RunProgram("rmp_2d_x", {"2", "2", "8", dir / "none/r.tif"}),
                    dir / "none/r.tif : file not stored.");
  // The missing directory must not have been created on the way to the failure.
  EXPECT_TRUE(ListDir(dir.path()).empty());
}

}  // namespace
