// blk_3d and blk_2d run as a user runs them.
#include <climits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/prep/prep_fixture.h"
#include "tests/support/fixtures.h"

namespace {

// A 5 x 5 8-bit mask with four conducting cells.
Image FiveByFive() {
  // With blocks of 2, the cells at x = 4 fall in a block column only one cell wide, and (4, 4) in
  // the corner block of a single cell; (1, 1) lies in a full block.
  return MakeImage(5, 5, 8, [](int x, int y) {
    bool set = (x == 1 && y == 1) || (x == 4 && y == 0) || (x == 3 && y == 4) || (x == 4 && y == 4);
    return set ? 255 : 0;
  });
}

// Written as the picture looks, one inner list per image row. The width comes from the first row,
// so there must be at least one and all must be equally long.
Image Bits(const std::vector<std::vector<int>> &rows) {
  return MakeImage(static_cast<int>(rows[0].size()), static_cast<int>(rows.size()), 1,
                   [&rows](int x, int y) { return rows[y][x]; });
}

// A width x height 8-bit slice with one conducting cell, or none for x < 0.
Image OneCell(int width, int height, int cx, int cy) {
  // The 9 stands for a conducting cell that is neither 1 nor the full 255; the coarse image must
  // still hold 1 for it.
  return MakeImage(width, height, 8, [=](int x, int y) { return x == cx && y == cy ? 9 : 0; });
}

// Besides the mask and the output, blk_3d takes one or three block sizes and blk_2d one or two.
// Four operands are thus wrong for blk_3d but right for blk_2d, and five the reverse.
TEST(Blk, OperandCountsOtherThanTheFormsPrintUsage) {
  const struct {
    const char *program;
    std::vector<std::string> operands;
  } cases[] = {
      {"blk_3d", {}},
      {"blk_3d", {"m", "2"}},
      {"blk_3d", {"m", "2", "2", "new"}},
      {"blk_3d", {"m", "2", "2", "2", "new", "x"}},
      {"blk_2d", {}},
      {"blk_2d", {"m", "2"}},
      {"blk_2d", {"m", "2", "2", "2", "new"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program + std::string(" with ") + std::to_string(c.operands.size()) +
                 " operands");
    EXPECT_FAILS_WITH(RunProgram(c.program, c.operands), UsageLine(c.program));
  }
}

// Five cells in blocks of 2 give 3 blocks per axis, the last one partial. Cell (1, 1) lands in
// block (0, 0), (4, 0) in (2, 0), (3, 4) in (1, 2) and (4, 4) in (2, 2). The single slice of the
// 3D run must give the same picture, stored under its index and not its fine name.
TEST(Blk, FiveByFiveByTwoKeepsPartialEdgeBlocks) {
  TempDir dir;
  MakeDir(dir / "fine");
  MakeDir(dir / "coarse");
  PutImage(dir / "fine.tif", FiveByFive());
  PutImage(dir / "fine/only", FiveByFive());
  EXPECT_SUCCEEDS(RunProgram("blk_2d", {dir / "fine.tif", "2", dir / "coarse.tif"}));
  EXPECT_SUCCEEDS(RunProgram("blk_3d", {dir / "fine", "2", dir / "coarse"}));
  Image expected = Bits({{1, 0, 1}, {0, 0, 0}, {0, 1, 1}});
  EXPECT_EQ(ReadImage(dir / "coarse.tif"), expected);
  ASSERT_EQ(ListDir(dir / "coarse"), std::vector<std::string>{"0.tif"});
  EXPECT_EQ(ReadImage(dir / "coarse/0.tif"), expected);
}

// The first size is for x and the second for y: 2 by 3 gives 3 columns and 2 rows. A size of 1000
// squeezes each row into one block, and 1 keeps the grid but still turns 255 into 1.
TEST(Blk, PerAxisBlocks) {
  TempDir dir;
  PutImage(dir / "fine.tif", FiveByFive());
  EXPECT_SUCCEEDS(RunProgram("blk_2d", {dir / "fine.tif", "2", "3", dir / "a.tif"}));
  EXPECT_EQ(ReadImage(dir / "a.tif"), Bits({{1, 0, 1}, {0, 1, 1}}));
  EXPECT_SUCCEEDS(RunProgram("blk_2d", {dir / "fine.tif", "1000", "1", dir / "b.tif"}));
  EXPECT_EQ(ReadImage(dir / "b.tif"), Bits({{1}, {1}, {0}, {0}, {1}}));
  EXPECT_SUCCEEDS(RunProgram("blk_2d", {dir / "fine.tif", "4", dir / "c.tif"}));
  EXPECT_EQ(ReadImage(dir / "c.tif"), Bits({{1, 1}, {1, 1}}));
  EXPECT_SUCCEEDS(RunProgram("blk_2d", {dir / "fine.tif", "1", dir / "d.tif"}));
  EXPECT_EQ(ReadImage(dir / "d.tif"),
            MakeImage(5, 5, 1, [](int x, int y) { return FiveByFive().at(x, y) ? 1 : 0; }));
}

// Coarse slices 0, 1 and 2 gather fine slices 0-1, 2-3 and 4; each starts empty.
TEST(Blk, SlicesGatheredByTwoOverFive) {
  TempDir dir;
  MakeDir(dir / "fine");
  MakeDir(dir / "coarse");
  PutImage(dir / "fine/f0", OneCell(2, 2, 0, 0));
  PutImage(dir / "fine/f1", OneCell(2, 2, 1, 0));
  PutImage(dir / "fine/f2", OneCell(2, 2, 0, 1));
  PutImage(dir / "fine/f3", OneCell(2, 2, -1, -1));
  PutImage(dir / "fine/f4", OneCell(2, 2, 1, 1));
  // Blocks are one cell wide and high and two slices deep, so f0 and f1 merge into one row of two
  // set cells. The empty f3 adds nothing to f2, and f4 fills the last coarse slice alone.
  EXPECT_SUCCEEDS(RunProgram("blk_3d", {dir / "fine", "1", "1", "2", dir / "coarse"}));
  ASSERT_EQ(ListDir(dir / "coarse"), (std::vector<std::string>{"0.tif", "1.tif", "2.tif"}));
  EXPECT_EQ(ReadImage(dir / "coarse/0.tif"), Bits({{1, 1}, {0, 0}}));
  EXPECT_EQ(ReadImage(dir / "coarse/1.tif"), Bits({{0, 0}, {1, 0}}));
  EXPECT_EQ(ReadImage(dir / "coarse/2.tif"), Bits({{0, 0}, {0, 1}}));
}

// Three slices under a depth of 5 still make one coarse slice. It holds the cells of the first and
// the last, so the empty slice between them must not reset what was gathered.
TEST(Blk, BlockDeeperThanTheStackGivesOneSlice) {
  TempDir dir;
  MakeDir(dir / "fine");
  MakeDir(dir / "coarse");
  PutImage(dir / "fine/a", OneCell(3, 1, 0, 0));
  PutImage(dir / "fine/b", OneCell(3, 1, -1, -1));
  PutImage(dir / "fine/c", OneCell(3, 1, 2, 0));
  EXPECT_SUCCEEDS(RunProgram("blk_3d", {dir / "fine", "1", "1", "5", dir / "coarse"}));
  ASSERT_EQ(ListDir(dir / "coarse"), std::vector<std::string>{"0.tif"});
  EXPECT_EQ(ReadImage(dir / "coarse/0.tif"), Bits({{1, 0, 1}}));
}

// Eleven slices run from 0 to 10, so the names are padded to two digits. Odd z are conducting and
// even z are not, which lets each output reveal the fine slice it came from.
TEST(Blk, BlockOneRenamesElevenSlicesWithTwoDigits) {
  TempDir dir;
  MakeDir(dir / "fine");
  MakeDir(dir / "coarse");
  for (int z = 0; z < 11; z++)
    PutImage(dir / "fine/" + ("z" + std::to_string(z)), Filled(2, 1, 16, z % 2 ? 65535 : 0));
  EXPECT_SUCCEEDS(RunProgram("blk_3d", {dir / "fine", "1", dir / "coarse"}));
  std::vector<std::string> names = ListDir(dir / "coarse");
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(names.front(), "00.tif");
  EXPECT_EQ(names.back(), "10.tif");
  // Fine names sort as z0, z1, z10, z2, ...: slice order is name order, whatever the numbers say.
  const int fine[] = {0, 1, 10, 2, 3, 4, 5, 6, 7, 8, 9};
  // Slice 03 must be empty, as it comes from z2; in number order it would come from z3 and be
  // conducting.
  for (int k = 0; k < 11; k++) {
    char name[8];
    std::snprintf(name, sizeof name, "%02d.tif", k);
    EXPECT_EQ(ReadImage(dir / "coarse/" + name), Filled(2, 1, 1, fine[k] % 2)) << name;
  }
}

TEST(Blk, FailuresAndTheirOrder) {
  AllowFailedAllocations();
  TempDir dir;
  MakeDir(dir / "fine");
  PutImage(dir / "fine/0", FiveByFive());
  PutImage(dir / "fine.tif", FiveByFive());
  MakeDir(dir / "huge");
  // Dimensions without samples: INT_MAX by 65536 is about 2^47 cells, 16 TiB even at one bit each.
  Image header;
  header.width = INT_MAX;
  header.height = 65536;
  header.bps = 1;
  PutImage(dir / "huge/0", header, /*damaged=*/true);
  // 2147483648 is one above INT_MAX, and 4294967298 is 2^32 + 2, which would pass as 2 if cut to
  // 32 bits. Trailing letters, as in 4abc, are refused too. Two cases combine a missing mask with
  // a block size of 0 and expect the complaint about the mask.
  const struct {
    const char *program;
    std::vector<std::string> operands;
    std::string message;
  } cases[] = {
      {"blk_2d", {"fine.tif", "0", "new.tif"}, "bad block size."},
      {"blk_2d", {"fine.tif", "-2", "new.tif"}, "bad block size."},
      {"blk_2d", {"fine.tif", "2", "abc", "new.tif"}, "bad block size."},
      {"blk_2d", {"fine.tif", "2147483648", "new.tif"}, "bad block size."},
      {"blk_3d", {"fine", "2", "0", "2", "new"}, "bad block size."},
      {"blk_3d", {"fine", "2", "2", "4294967298", "new"}, "bad block size."},
      {"blk_2d", {"fine.tif", "4abc", "new.tif"}, "bad block size."},
      {"blk_3d", {"nomask", "0", "new"}, "nomask : directory not open."},  // mask before blocks
      {"blk_2d", {"nomask.tif", "0", "new.tif"}, "nomask.tif : file not found."},
      {"blk_3d", {"huge", "1", "new"}, "memory allocation error."},  // before any slice is read
      {"blk_3d", {"fine", "2", "none"}, "none/0.tif : file not stored."},
      {"blk_2d", {"fine.tif", "2", "none/new.tif"}, "none/new.tif : file not stored."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.program + std::string(" ") + ::testing::PrintToString(c.operands));
    EXPECT_FAILS_WITH(RunProgram(c.program, c.operands, dir.path()), c.message);
  }
  // Only the inputs remain: no failed run left an output or a temporary behind.
  EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"fine", "fine.tif", "huge"}));
}

// The stack is one store: coarse slices complete before the narrow fine slice are not stored
// either.
TEST(Blk, NarrowerSliceFailsWhenReached) {
  TempDir dir;
  MakeDir(dir / "fine");
  MakeDir(dir / "coarse");
  PutImage(dir / "fine/0", OneCell(3, 2, 0, 0));
  PutImage(dir / "fine/1", OneCell(3, 2, -1, -1));
  PutImage(dir / "fine/2", OneCell(3, 2, 2, 1));
  PutImage(dir / "fine/3", OneCell(2, 2, 0, 0));
  // At depth 2, slices 0 and 1 complete the first coarse slice, and the mismatch turns up only in
  // the second pair.
  EXPECT_FAILS_WITH(RunProgram("blk_3d", {dir / "fine", "1", "1", "2", dir / "coarse"}),
                    "pixel number not match.");
  // Temporaries would be listed as well, so an empty directory means the unfinished stack was also
  // cleaned up.
  EXPECT_EQ(ListDir(dir / "coarse"), std::vector<std::string>{});
}

}  // namespace
