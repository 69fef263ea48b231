// Numeric operands of the image programs: the conversions, their ranges and messages, and the grid
// that a mask gives.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "imagelib/operands.h"
#include "tests/support/fixtures.h"
#include "tests/support/testutil.h"

namespace {

// Operands as a program receives them: writable strings.
struct Operands {
  // The parameter hides the member of the same name, so the loop goes through this->texts: the
  // pointers must lead into the member strings, which live as long as the object, not into the
  // caller's vector. A copied Operands would still point into the strings of the one it was copied
  // from.
  explicit Operands(const std::vector<std::string> &texts) : texts(texts) {
    for (std::string &text : this->texts) pointers.push_back(&text[0]);
  }
  // Gives the operands in the shape of argv, but without a closing null pointer: a reader that
  // takes more operands than were given runs past the end.
  char *const *get() { return pointers.data(); }
  std::vector<std::string> texts;
  std::vector<char *> pointers;
};

// Quotes each operand for the failure trace, so that blanks and empty operands can be seen: 2 and
// " 3" become "2" " 3".
std::string Describe(const std::vector<std::string> &texts) {
  std::string out;
  for (const std::string &text : texts) out += (out.empty() ? "\"" : " \"") + text + "\"";
  return out;
}

TEST(ReadWholeNumber, DigitsAndNothingElseWithinTheRange) {
  const std::uint64_t kMax64 = UINT64_MAX;
  // The last column counts only where the operand is read; refused rows carry a 0 there as filler.
  const struct {
    const char *operand;
    std::uint64_t least, most;
    bool read;
    std::uint64_t value;
  } cases[] = {
      {"12", 1, 100, true, 12},
      {"0", 0, 100, true, 0},
      {"007", 1, 100, true, 7},
      {"0000000000000000000000000000000000000007", 1, 7, true, 7},  // leading zeros never overflow
      {"100", 1, 100, true, 100},
      {"101", 1, 100, false, 0},
      {"0", 1, 100, false, 0},
      {"4294967295", 0, UINT32_MAX, true, UINT32_MAX},
      {"4294967296", 0, UINT32_MAX, false, 0},
      {"18446744073709551615", 0, kMax64, true, kMax64},
      {"18446744073709551616", 0, kMax64, false, 0},  // wraps to 0 in 64 bits
      {"18446744073709551623", 0, 10, false, 0},      // wraps to 7 in 64 bits
      {"99999999999999999999999999999999999999", 0, kMax64, false, 0},
      {"5", 0, 4, false, 0},  // a single digit above the range
      {"", 0, 100, false, 0},
      {"+5", 0, 100, false, 0},
      {"-0", 0, 100, false, 0},
      {"-5", 0, 100, false, 0},
      {" 5", 0, 100, false, 0},
      {"5 ", 0, 100, false, 0},
      {"\t5", 0, 100, false, 0},
      {"5\n", 0, 100, false, 0},
      {"1e4", 0, kMax64, false, 0},
      {"0x10", 0, 100, false, 0},
      {"2000.5", 0, kMax64, false, 0},
      {"5.", 0, 100, false, 0},
      {"12abc", 0, 100, false, 0},
      {"1O00", 0, kMax64, false, 0},
      {"20k", 0, 100, false, 0},
      {"abc", 0, 100, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << '"' << c.operand << "\" in " << c.least << " .. " << c.most);
    // A start value that no row expects, so both a missing store and a store on refusal show up.
    std::uint64_t value = 12345;
    EXPECT_EQ(ReadWholeNumber(c.operand, c.least, c.most, &value), c.read);
    EXPECT_EQ(value, c.read ? c.value : 12345u);  // untouched when refused
  }
}

TEST(ReadSweepCount, ZeroToTwoToTheThirtyTwoLessOne) {
  const struct {
    const char *operand;
    std::uint32_t count;
  } cases[] = {{"0", 0}, {"12", 12}, {"0012", 12}, {"4294967295", UINT32_MAX}};
  for (const auto &c : cases) EXPECT_EQ(ReadSweepCount(c.operand), c.count) << c.operand;
}

TEST(ReadSweepCount, AnyOtherFormEndsTheRun) {
  // Two of these would pass if the value were cut to its low 32 bits: 4294967297 and
  // 18446744073709551617 would both leave 1.
  for (const char *operand : {"", " ", "abc", "-1", "-0", "+12", " 12", "12 ", "12abc", "12.9",
                              "1e4", "0x10", "4294967296", "4294967297", "18446744073709551617"}) {
    SCOPED_TRACE(operand);
    EXPECT_EXIT(ReadSweepCount(operand), ::testing::ExitedWithCode(1),
                ::testing::Eq(std::string("bad relaxation iteration count.\n")));
  }
}

TEST(ReadBitsPerSample, OneToSixteen) {
  // A leading zero does not mean octal: "08" is 8.
  const struct {
    const char *operand;
    int bits;
  } cases[] = {{"1", 1}, {"16", 16}, {"08", 8}, {"12", 12}};
  for (const auto &c : cases)
    EXPECT_EQ(ReadBitsPerSample(c.operand), c.bits) << '"' << c.operand << '"';
}

TEST(ReadBitsPerSample, OutOfRangeOrOtherFormEndsTheRun) {
  // 4294967304 and 4294967297 would wrap to 8 and 1 in 32 bits.
  for (const char *operand : {"0", "17", "-1", "abc", "", "65536", "4294967304", "4294967297",
                              "99999999999999999999", "8bit", " 12", "+4", "8.0", "1e1"}) {
    SCOPED_TRACE(operand);
    EXPECT_EXIT(ReadBitsPerSample(operand), ::testing::ExitedWithCode(1),
                ::testing::Eq(std::string("bad bits per sample (BPS).\n")));
  }
}

// The value is the floating-point conversion of the whole operand, correctly rounded: the double
// literal of the same text.
TEST(ReadLargestAmplitude, DecimalNumbersAboveZero) {
  // The comparison is exact, so a result off by one unit in the last place fails. The long
  // 0.30000000000000004441 is the double just above 0.3, which a conversion that drops the late
  // digits would miss.
  const struct {
    const char *operand;
    double largest;
  } cases[] = {
      {"1", 1.0},
      {"0.25", 0.25},
      {".25", .25},
      {"25.", 25.},
      {"2.5e-1", 2.5e-1},
      {"25E-2", 25E-2},
      {"2.5e+0", 2.5e+0},
      {"0.1", 0.1},
      {"1e-300", 1e-300},
      {"4.9e-324", 4.9e-324},  // the least subnormal is still above 0
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"0.30000000000000004441", 0.30000000000000004441},
      {"123456789012345678901234567890", 123456789012345678901234567890.0},
      {"007.5", 7.5},
  };
  for (const auto &c : cases)
    EXPECT_EQ(ReadLargestAmplitude(c.operand), c.largest) << '"' << c.operand << '"';
}

TEST(ReadLargestAmplitude, ZeroNegativeInfiniteOrOtherFormEndsTheRun) {
  // The value is judged after rounding: 1e-400 is above 0 as text but rounds to 0, and 1.8e308 is
  // finite as text but rounds to infinity. Hexadecimal, nan, inf, a leading blank and a plus sign
  // are forms that strtod accepts, so the form must be checked apart from the conversion.
  for (const char *operand :
       {"0",    "-0",       "0.0",   "-1",      "1e-400", "abc",   "",     "nan",  "-nan", "inf",
        "-inf", "infinity", "1e999", "1.8e308", "0x10",   "0x1p3", " 3.5", "3.5 ", "+3.5", "2x",
        "1e",   "1e+",      ".",     ".e1",     "e5",     "1.2.3", "1..2", "0,5"}) {
    SCOPED_TRACE(operand);
    EXPECT_EXIT(ReadLargestAmplitude(operand), ::testing::ExitedWithCode(1),
                ::testing::Eq(std::string("bad largest amplitude.\n")));
  }
}

TEST(GridFromNumbers, ReadsEachAxisInOrder) {
  Operands two({"12", "3"});
  int Nx = 0, Ny = 0;
  GridFromNumbers(two.get(), &Nx, &Ny);
  EXPECT_EQ(Nx, 12);
  EXPECT_EQ(Ny, 3);

  // Nx and Ny still hold 12 and 3 here, and the new operands differ from both, so stale values
  // cannot pass. The second operand is the largest int, the upper end of the range.
  Operands three({"1", "2147483647", "09"});
  int Nz = 0;
  GridFromNumbers(three.get(), &Nx, &Ny, &Nz);
  EXPECT_EQ(Nx, 1);
  EXPECT_EQ(Ny, INT_MAX);
  EXPECT_EQ(Nz, 9);
}

TEST(GridFromNumbers, SizeOfZeroOrLessEndsTheRun) {
  // Each row has one bad operand, placed on differing axes, so that every axis is seen to be
  // checked. 2147483648 is one more than an int holds.
  const std::vector<std::vector<std::string>> cases = {
      {"0", "2", "2"},           {"2", "-3", "2"},
      {"2", "2", "abc"},         {"2147483648", "2", "2"},
      {"2", "2", "-2147483648"}, {"4294967300", "3", "3"},  // would wrap to 4
      {"12abc", "2", "2"},       {"2", " 3", "2"},
      {"2", "2", "1e1"},         {"+2", "2", "2"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Describe(c));
    Operands operands(c);
    int Nx, Ny, Nz;
    EXPECT_EXIT(GridFromNumbers(operands.get(), &Nx, &Ny, &Nz), ::testing::ExitedWithCode(1),
                ::testing::Eq(std::string("bad pixel number.\n")));
    // A third operand of "2" marks the rows whose fault lies in the first two. In the others the
    // 2D form could succeed and return, as for "2", "2", "abc". The row starting with 4294967300
    // ends in "3" and so is tried in 3D alone.
    if (c[2] == "2") {  // the 2D form reads the first two alone
      EXPECT_EXIT(GridFromNumbers(operands.get(), &Nx, &Ny), ::testing::ExitedWithCode(1),
                  ::testing::Eq(std::string("bad pixel number.\n")));
    }
  }
}

TEST(ReadBlockSizes, OneForAllOrOnePerAxis) {
  // In the rows with one size for all, the later operands would be refused if they were read, so
  // success proves that they are left alone.
  const struct {
    std::vector<std::string> operands;
    bool oneForAll;
    int Bx, By, Bz;
  } cases[] = {
      {{"4", "9x", "-9"}, true, 4, 4, 4},  // the single size alone is read
      {{"2", "3", "5"}, false, 2, 3, 5},
      {{"3", "0", "-1"}, true, 3, 3, 3},
      {{"1", "2147483647", "7"}, false, 1, INT_MAX, 7},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Describe(c.operands) + (c.oneForAll ? " for all" : " per axis"));
    Operands operands(c.operands);
    int Bx = 0, By = 0, Bz = 0;
    ReadBlockSizes(operands.get(), c.oneForAll, &Bx, &By, &Bz);
    EXPECT_EQ(Bx, c.Bx);
    EXPECT_EQ(By, c.By);
    EXPECT_EQ(Bz, c.Bz);
    // Cleared so that the 2D form cannot pass on the values left by the 3D call.
    Bx = By = 0;
    ReadBlockSizes(operands.get(), c.oneForAll, &Bx, &By);
    EXPECT_EQ(Bx, c.Bx);
    EXPECT_EQ(By, c.By);
  }
}

TEST(ReadBlockSizes, AnySizeOfZeroOrLessEndsTheRun) {
  // The rows with one size for all hold a single operand, so nothing valid lies behind it for a
  // reader that goes on to a second.
  const struct {
    std::vector<std::string> operands;
    bool oneForAll;
  } cases[] = {
      {{"0"}, true},
      {{"-2"}, true},
      {{"abc"}, true},
      {{"2147483648"}, true},
      {{"0", "2", "2"}, false},
      {{"2", "-2", "2"}, false},
      {{"2", "2", "abc"}, false},
      {{"2", "2", "4294967297"}, false},  // would wrap to 1
      {{"4abc"}, true},
      {{"2", "2", "2 "}, false},
      {{"0x2", "2", "2"}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(Describe(c.operands) + (c.oneForAll ? " for all" : " per axis"));
    Operands operands(c.operands);
    // Left unset on purpose: the call is expected to end the run before anything reads them.
    int Bx, By, Bz;
    EXPECT_EXIT(ReadBlockSizes(operands.get(), c.oneForAll, &Bx, &By, &Bz),
                ::testing::ExitedWithCode(1), ::testing::Eq(std::string("bad block size.\n")));
  }
}

// The mask that gives the grid is read for its size alone and may not be replaced afterwards.
TEST(GridFromMaskImage, SizeOfTheHeaderAndTheMaskIsKept) {
  // The mask is written before the child starts, while the grid is read and the store tried within
  // one child, because the record of kept files lives in the process. The child's status tells the
  // outcomes apart: 2 for a wrong grid, 0 if the mask could be replaced, and the expected 1 from
  // the fatal report.
  TempDir dir;
  const std::string mask = dir / "mask.tif";
  WriteImage(mask, Filled(5, 3, 8, 1));
  Operands operands({mask});
  int Nx = 0, Ny = 0;
  EXPECT_EXIT(
      {
        GridFromMaskImage(operands.get()[0], &Nx, &Ny);
        if (Nx != 5 || Ny != 3) std::_Exit(2);
        CheckImageStorable(mask.c_str());
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), ::testing::Eq(mask + " : file not stored.\n"));
}

// Neither slice has the grid's size: the width 6 comes from a, the height 4 from b, and the depth
// 2 is the number of slices. The slices are written b first, yet the list must start with a.
TEST(GridFromMaskStack, LargestSliceAndSliceCountAndEverySliceIsKept) {
  TempDir dir;
  MakeDir(dir / "mask");
  WriteImage(dir / "mask/b", Filled(2, 4, 1, 1));
  WriteImage(dir / "mask/a", Filled(6, 1, 16, 0));
  const std::string mask = dir / "mask";
  // In the child: list the stack, check the grid, then try to replace one slice.
  const auto listThenReplace = [&mask](const std::string &path) {
    int Nx = 0, Ny = 0, Nz = 0;
    char **list = GridFromMaskStack(mask.c_str(), &Nx, &Ny, &Nz);
    // Status 2 keeps a wrong grid or order apart from the expected status 1, so such a failure is
    // not taken for the refusal.
    if (Nx != 6 || Ny != 4 || Nz != 2 || list[0] != mask + "/a") std::_Exit(2);
    CheckImageStorable(path.c_str());
    std::_Exit(0);
  };
  // One child per slice, since the first refusal ends the process; a library that kept only the
  // first or the last slice would fail one of the two.
  for (const char *slice : {"a", "b"}) {
    const std::string path = mask + "/" + slice;
    EXPECT_EXIT(listThenReplace(path), ::testing::ExitedWithCode(1),
                ::testing::Eq(path + " : file not stored.\n"));
  }
}

}  // namespace
