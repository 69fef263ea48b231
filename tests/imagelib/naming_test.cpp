// Output slice names of a stack: numbered and reference naming, and the path built from them.
#include <climits>
#include <string>

#include <gtest/gtest.h>

#include "imagelib/naming.h"

namespace {

// The width is the digit count of the last index, which is one less than the slice count. Ten
// slices end at 9 and need one digit, eleven end at 10 and need two, so the step comes just past
// each power of ten.
TEST(DigitCount, SmallestWidthThatKeepsNameOrder) {
  const int cases[][2] = {{1, 1},   {9, 1},   {10, 1},   {11, 2},   {12, 2},
                          {100, 2}, {101, 3}, {1000, 3}, {1001, 4}, {INT_MAX, 10}};
  for (const auto &c : cases) EXPECT_EQ(DigitCount(c[0]), c[1]) << c[0] << " slices";
}

TEST(SlicePath, NumberedNaming) {
  const struct {
    int count, k;
    const char *path;
  } cases[] = {
      {10, 0, "out/0.tif"},      {10, 9, "out/9.tif"},   {11, 0, "out/00.tif"},
      {11, 10, "out/10.tif"},    {12, 11, "out/11.tif"}, {101, 0, "out/000.tif"},
      {101, 100, "out/100.tif"}, {1, 0, "out/0.tif"},
  };
  // UseNumberedNaming leaves its scheme behind for later SlicePath calls, so each case sets it
  // anew before asking for a path.
  for (const auto &c : cases) {
    UseNumberedNaming("out", c.count);
    EXPECT_STREQ(SlicePath(c.k), c.path) << c.count << " slices, slice " << c.k;
  }
}

TEST(SlicePath, DirectoryCopiedUnchanged) {
  UseNumberedNaming("out/", 3);
  EXPECT_STREQ(SlicePath(2), "out//2.tif");
  UseNumberedNaming("a%d%s%%", 3);  // never taken as a format
  EXPECT_STREQ(SlicePath(1), "a%d%s%%/1.tif");
  std::string longDir(5000, 'd');
  UseNumberedNaming(longDir.c_str(), 20);
  EXPECT_EQ(std::string(SlicePath(7)), longDir + "/07.tif");
}

TEST(SlicePath, ReferenceNaming) {
  char first[] = "mask/b10", second[] = "mask/a b.png", third[] = "mask/%s";
  // The list holds whole mask paths; what follows the operand "mask", slash included, is put
  // behind the new directory.
  char *list[] = {first, second, third};
  UseReferenceNaming("new%d", list, "mask");
  EXPECT_STREQ(SlicePath(0), "new%d/b10");
  EXPECT_STREQ(SlicePath(1), "new%d/a b.png");
  EXPECT_STREQ(SlicePath(2), "new%d/%s");
}

}  // namespace
