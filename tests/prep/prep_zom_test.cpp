// zom_3d and zom_2d run as a user runs them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/prep/prep_fixture.h"
#include "tests/support/fixtures.h"

namespace {

// Every sample tells where it came from.
int Origin(int x, int y) { return x + 16 * y; }

// Builds the expected result from source indices: sample (i, j) is the old one at (columns[i],
// rows[j]). With columns {1, 3, 5, 7} and rows {0, 2, 3, 5}, sample (1, 1) is Origin(3, 2) = 35.
// Values are unique only for old widths up to 16.
Image Sampled(const std::vector<int> &columns, const std::vector<int> &rows, int bps) {
  return MakeImage(static_cast<int>(columns.size()), static_cast<int>(rows.size()), bps,
                   [&](int i, int j) { return Origin(columns[i], rows[j]); });
}

// zom_3d takes three operands (mask form) or five (sizes), zom_2d three or four; the cases are
// counts around and between those.
TEST(Zom, OperandCountsOtherThanTheFormsPrintUsage) {
  const struct {
    const char *program;
    std::vector<std::string> operands;
  } cases[] = {
      {"zom_3d", {}},
      {"zom_3d", {"old", "new"}},
      {"zom_3d", {"old", "4", "4", "new"}},
      {"zom_3d", {"old", "4", "4", "4", "new", "x"}},
      {"zom_2d", {}},
      {"zom_2d", {"old", "new"}},
      {"zom_2d", {"old", "4", "4", "4", "new"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program + std::string(" with ") + std::to_string(c.operands.size()) +
                 " operands");
    EXPECT_FAILS_WITH(RunProgram(c.program, c.operands), UsageLine(c.program));
  }
}

// New cell k takes old cell (k + 0.5) * old / new, rounded down, with a ratio of its own for each
// axis. From 8 to 4 that is 1, 3, 5, 7; from 6 to 4 it is 0.75, 2.25, 3.75, 5.25, so 0, 2, 3, 5.
// Where the exact product is whole, as for k = 1 from 2 to 3, the rounding of the ratio decides,
// and the result there is 0.
TEST(Zom, TwoDimensionalMapsPerAxis) {
  const struct {
    int oldWidth, oldHeight;
    // The old index for each new cell; the lengths of these lists also serve as the size operands
    // of the run.
    std::vector<int> columns, rows;
  } cases[] = {
      {8, 6, {1, 3, 5, 7}, {0, 2, 3, 5}},          {4, 2, {0, 0, 1, 1, 2, 2, 3, 3}, {0, 0, 1}},
      {4, 2, {0, 0, 1, 2, 2, 3}, {0, 0, 1, 1, 1}}, {5, 4, {2}, {2}},
      {7, 3, {0, 1, 2, 3, 4, 5, 6}, {0, 1, 2}},
  };
  for (const auto &c : cases) {
    TempDir dir;
    // The operands name no depth, so the 12 bits expected of the output can come only from the old
    // image.
    PutImage(dir / "old.tif", MakeImage(c.oldWidth, c.oldHeight, 12, Origin));
    std::string width = std::to_string(c.columns.size()), height = std::to_string(c.rows.size());
    SCOPED_TRACE(std::to_string(c.oldWidth) + "x" + std::to_string(c.oldHeight) + " to " + width +
                 "x" + height);
    EXPECT_SUCCEEDS(RunProgram("zom_2d", {dir / "old.tif", width, height, dir / "new.tif"}));
    EXPECT_EQ(ReadImage(dir / "new.tif"), Sampled(c.columns, c.rows, 12));
  }
}

TEST(Zom, TwoDimensionalMaskFormReadsOnlyTheMaskHeader) {
  TempDir dir;
  PutImage(dir / "old.tif", MakeImage(8, 6, 8, Origin));
  // The mask has 1 bit and the old image 8: the output takes its size from the mask but its depth
  // from the old image.
  PutImage(dir / "mask.tif", Filled(4, 4, 1, 1), /*damaged=*/true);
  EXPECT_SUCCEEDS(RunProgram("zom_2d", {dir / "old.tif", dir / "mask.tif", dir / "new.tif"}));
  EXPECT_EQ(ReadImage(dir / "new.tif"), Sampled({1, 3, 5, 7}, {0, 2, 3, 5}, 8));
}

// Old slices 1 and 3 are sampled; 0 (of another size) and 2 (unreadable samples) are never read.
TEST(Zom, SkippedSlicesAreNeverRead) {
  TempDir dir;
  MakeDir(dir / "old");
  MakeDir(dir / "new");
  // Each slice is filled with a value of its own, so the value in an output slice tells which old
  // slice it came from.
  PutImage(dir / "old/s0", Filled(2, 2, 8, 10));
  PutImage(dir / "old/s1", Filled(3, 2, 8, 11));
  PutImage(dir / "old/s2", Filled(3, 2, 8, 12), /*damaged=*/true);
  PutImage(dir / "old/s3", Filled(3, 2, 8, 13));
  // From four slices to two the sources are (0 + 0.5) * 2 = 1 and (1 + 0.5) * 2 = 3.
  EXPECT_SUCCEEDS(RunProgram("zom_3d", {dir / "old", "3", "2", "2", dir / "new"}));
  ASSERT_EQ(ListDir(dir / "new"), (std::vector<std::string>{"0.tif", "1.tif"}));
  EXPECT_EQ(ReadImage(dir / "new/0.tif"), Filled(3, 2, 8, 11));
  EXPECT_EQ(ReadImage(dir / "new/1.tif"), Filled(3, 2, 8, 13));
}

TEST(Zom, NeededSliceOfAnotherSizeFailsWhenReached) {
  TempDir dir;
  MakeDir(dir / "old");
  MakeDir(dir / "new");
  for (int z = 0; z < 3; z++) PutImage(dir / "old/s" + std::to_string(z), Filled(3, 2, 8, z));
  // Slice 3 is the source of output slice 1, so the mismatch is met only after output slice 0 has
  // been made from slice 1.
  PutImage(dir / "old/s3", Filled(3, 1, 8, 3));
  EXPECT_FAILS_WITH(RunProgram("zom_3d", {dir / "old", "3", "2", "2", dir / "new"}),
                    "pixel number not match.");
  // The stack is one store: output slice 0, complete before the failure, is not stored either.
  EXPECT_EQ(ListDir(dir / "new"), std::vector<std::string>{});
}

TEST(Zom, MoreSlicesRepeatOldSlices) {
  TempDir dir;
  MakeDir(dir / "old");
  MakeDir(dir / "new");
  PutImage(dir / "old/a", Filled(2, 2, 16, 1000));
  PutImage(dir / "old/b", Filled(2, 2, 16, 2000));
  // The middle output slice falls exactly on the border between the old ones, 2.5 * 2/5 = 1, and
  // goes to the second: the double nearest 2/5 lies slightly above it.
  EXPECT_SUCCEEDS(RunProgram("zom_3d", {dir / "old", "2", "2", "5", dir / "new"}));
  const int source[] = {1000, 1000, 2000, 2000, 2000};  // old 2 to new 5: 0, 0, 1, 1, 1
  ASSERT_EQ(ListDir(dir / "new").size(), 5u);
  for (int z = 0; z < 5; z++)
    EXPECT_EQ(ReadImage(dir / "new/" + (std::to_string(z) + ".tif")), Filled(2, 2, 16, source[z]))
        << z;
}

// The new size is the mask's largest width and height and its slice count; the names are its own.
TEST(Zom, MaskFormWithMixedSliceSizes) {
  TempDir dir;
  MakeDir(dir / "old");
  MakeDir(dir / "mask");
  MakeDir(dir / "new");
  // A single old slice is the source for all three outputs: 0.5/3, 1.5/3 and 2.5/3 all round down
  // to 0.
  PutImage(dir / "old/only", MakeImage(4, 6, 8, Origin));
  PutImage(dir / "mask/m1", Filled(2, 1, 1, 1));
  PutImage(dir / "mask/n.x", Filled(1, 3, 8, 0), /*damaged=*/true);
  PutImage(dir / "mask/z", Filled(1, 1, 16, 5));
  // The new size is 2 x 3 x 3, the width from m1 and the height from n.x, whose header alone can
  // be read. Old columns 4 to 2 give 1, 3 and old rows 6 to 3 give 1, 3, 5.
  EXPECT_SUCCEEDS(RunProgram("zom_3d", {dir / "old", dir / "mask", dir / "new"}));
  ASSERT_EQ(ListDir(dir / "new"), (std::vector<std::string>{"m1", "n.x", "z"}));
  for (const char *name : {"m1", "n.x", "z"})
    EXPECT_EQ(ReadImage(dir / "new/" + name), Sampled({1, 3}, {1, 3, 5}, 8)) << name;
}

TEST(Zom, StackOfMixedDepthsKeepsTheLargestWithoutRescaling) {
  TempDir dir;
  MakeDir(dir / "old");
  MakeDir(dir / "new");
  PutImage(dir / "old/0", Filled(2, 2, 8, 200));
  PutImage(dir / "old/1", Filled(2, 2, 12, 4000));
  // Eleven slices take the names to two digits. The first comes from old slice 0 and the last from
  // old slice 1, as 10.5 * 2/11 is about 1.9.
  EXPECT_SUCCEEDS(RunProgram("zom_3d", {dir / "old", "2", "2", "11", dir / "new"}));
  std::vector<std::string> names = ListDir(dir / "new");
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), "00.tif");
  EXPECT_EQ(names.back(), "10.tif");
  // Written with 12 bits like the rest of the stack, but 200 stays 200; scaling from 255 to 4095
  // would have made it about 3212.
  EXPECT_EQ(ReadImage(dir / "new/00.tif"), Filled(2, 2, 12, 200));
  EXPECT_EQ(ReadImage(dir / "new/10.tif"), Filled(2, 2, 12, 4000));
}

// Most rows pair a missing old input with a second fault, and the message shows which is found
// first: size operands and the mask both come before the old data. The rows on memory and storing
// use a valid old input, so that the run gets that far.
TEST(Zom, FailuresAndTheirOrder) {
  // Needed for the two rows that ask for 2147483647 x 65536 samples, which cannot be allocated.
  AllowFailedAllocations();
  TempDir dir;
  PutImage(dir / "old.tif", Filled(2, 2, 8, 1));
  MakeDir(dir / "old");
  PutImage(dir / "old/0", Filled(2, 2, 8, 1));
  const struct {
    const char *program;
    std::vector<std::string> operands;
    std::string message;
  } cases[] = {
      {"zom_3d",
       {"missing", "0", "2", "2", "new"},
       "bad pixel number."},  // numbers before the old stack
      {"zom_3d", {"missing", "2", "-3", "2", "new"}, "bad pixel number."},
      {"zom_3d", {"missing", "2", "2", "abc", "new"}, "bad pixel number."},
      {"zom_2d", {"missing.tif", "2147483648", "2", "new.tif"}, "bad pixel number."},
      {"zom_2d", {"missing.tif", "2", "0", "new.tif"}, "bad pixel number."},
      {"zom_2d", {"missing.tif", "8abc", "2", "new.tif"}, "bad pixel number."},
      {"zom_2d", {"missing.tif", "8", "2px", "new.tif"}, "bad pixel number."},
      {"zom_3d", {"missing", "nomask", "new"}, "nomask : directory not open."},  // mask first
      {"zom_3d", {"missing", "2", "2", "2", "new"}, "missing : directory not open."},
      {"zom_2d", {"missing.tif", "nomask.tif", "new.tif"}, "nomask.tif : file not found."},
      {"zom_2d", {"missing.tif", "2", "2", "new.tif"}, "missing.tif : file not found."},
      {"zom_2d", {"old.tif", "2147483647", "65536", "new.tif"}, "memory allocation error."},
      {"zom_3d", {"old", "2147483647", "65536", "1", "new"}, "memory allocation error."},
      {"zom_3d", {"old", "2", "2", "2", "none"}, "none/0.tif : file not stored."},
      {"zom_2d", {"old.tif", "2", "2", "none/new.tif"}, "none/new.tif : file not stored."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program + std::string(" ") + ::testing::PrintToString(c.operands));
    EXPECT_FAILS_WITH(RunProgram(c.program, c.operands, dir.path()), c.message);
  }
  // Only the inputs made above may remain: no failed run leaves an output or creates "none".
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"old", "old.tif"}));
}

TEST(Zom, SizeOperandsReadAsWholeNumbers) {
  TempDir dir;
  PutImage(dir / "old.tif", MakeImage(4, 2, 8, Origin));
  // "02" is 2, the old height, so the rows map to themselves while each column is doubled.
  EXPECT_SUCCEEDS(RunProgram("zom_2d", {dir / "old.tif", "8", "02", dir / "new.tif"}));
  EXPECT_EQ(ReadImage(dir / "new.tif"), Sampled({0, 0, 1, 1, 2, 2, 3, 3}, {0, 1}, 8));
}

// Moving a run between grid sizes: coarsen the mask, start a ramp on the coarse grid, carry it back
// onto the fine mask's grid and names.
TEST(Zom, ChainsWithBlockCoarseningAndRamp) {
  TempDir dir;
  for (const char *sub : {"fine", "coarse", "ramp", "back"}) MakeDir(dir / sub);
  // Only f01 is all zero. It shares its blocks with f00, and one conducting cell is enough for a
  // block to conduct.
  for (int z = 0; z < 4; z++)
    PutImage(dir / "fine/f0" + std::to_string(z), Filled(4, 4, 8, z == 1 ? 0 : 255));
  // The single block size holds for all three axes, so 4 x 4 x 4 becomes 2 x 2 x 2.
  EXPECT_SUCCEEDS(RunProgram("blk_3d", {dir / "fine", "2", dir / "coarse"}));
  // The ramp takes its size and its slice names from the coarse mask; two layers at 8 bits are
  // 255/4 = 63 and 765/4 = 191.
  EXPECT_SUCCEEDS(RunProgram("rmp_3d_z", {dir / "coarse", "8", dir / "ramp"}));
  // Here the fine stack is the mask, giving back both the 4 x 4 x 4 size and the names f00 to f03.
  EXPECT_SUCCEEDS(RunProgram("zom_3d", {dir / "ramp", dir / "fine", dir / "back"}));
  ASSERT_EQ(ListDir(dir / "ramp"), (std::vector<std::string>{"0.tif", "1.tif"}));
  ASSERT_EQ(ListDir(dir / "back"), (std::vector<std::string>{"f00", "f01", "f02", "f03"}));
  // From two slices to four the sources are 0, 0, 1, 1, so each coarse layer fills the two fine
  // slices it was made from.
  const int layer[] = {63, 63, 191, 191};
  for (int z = 0; z < 4; z++)
    EXPECT_EQ(ReadImage(dir / "back/f0" + std::to_string(z)), Filled(4, 4, 8, layer[z])) << z;
}

}  // namespace
