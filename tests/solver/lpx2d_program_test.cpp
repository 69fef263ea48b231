// The eight lpx_2d programs as a user runs them: against their reference programs (the same frame
// with the reference kernel) on random masks, and their behaviour at the command line.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testutil.h"

namespace {

const std::string kUsage = UsageLine("lpx_2d") + "\n";

bool IsRedBlack(const std::string &build) { return build.find("_rb") != std::string::npos; }

std::string OraclePath(const std::string &build) {
  return std::string(LPX_ORACLE_DIR) + "/oracle_" + build;
}

// Splits a result line into its tab-separated fields, without the newline.
std::vector<std::string> Fields(const std::string &line) {
  std::vector<std::string> fields(1);
  for (char c : line) {
    if (c == '\t')
      fields.emplace_back();
    else if (c != '\n')
      fields.back() += c;
  }
  return fields;
}

class Lpx2dProgram : public testing::Test {
 protected:
  // Writes mask and potential into the temporary directory and runs `program` (a path) on them.
  RunResult Relax(const std::string &program, const Image &mask, const Image &potential,
                  const std::string &count, const std::string &out = "new.tif") {
    WriteImage(dir / "mask.tif", mask);
    WriteImage(dir / "old.tif", potential);
    return ::Run({program, dir / "mask.tif", dir / "old.tif", count, dir / out});
  }
  TempDir dir;
};

// One build per case, so that ctest can run the builds side by side.
class Lpx2dEveryBuild : public Lpx2dProgram, public testing::WithParamInterface<std::string> {};

TEST_P(Lpx2dEveryBuild, MatchesReferenceOnRandomMasks) {
  // 1 along each axis (so a single layer along the electrode axis in every build), odd and even
  // sizes, no conducting cell up to fully conducting, one and several sweeps.
  const int sizes[][2] = {{1, 1}, {1, 8}, {8, 1}, {2, 2}, {7, 5}, {6, 9}, {16, 3}};
  const double porosities[] = {0.0, 0.4, 0.75, 1.0};
  const std::string &build = GetParam();
  std::mt19937 rng(2024);
  for (const auto &size : sizes)
    for (double porosity : porosities)
      for (const char *count : {"1", "9"}) {
        const int bps = rng() % 2 ? 16 : 8;
        SCOPED_TRACE(testing::Message() << size[0] << " x " << size[1] << ", porosity " << porosity
                                        << ", " << count << " sweeps, BPS " << bps);
        const Image mask = RandomMask(size[0], size[1], 1, porosity, rng);
        const Image potential = RandomPotential(size[0], size[1], bps, rng);
        const RunResult expected = Relax(OraclePath(build), mask, potential, count, "expected.tif");
        const RunResult actual =
            ::Run({BinPath(build), dir / "mask.tif", dir / "old.tif", count, dir / "actual.tif"});
        ASSERT_EQ(expected.status, 0) << expected.err;
        EXPECT_EQ(actual.status, 0);
        EXPECT_EQ(actual.err, "");
        EXPECT_EQ(actual.out, expected.out);
        EXPECT_TRUE(ReadImage(dir / "actual.tif") == ReadImage(dir / "expected.tif"));
      }
}

TEST_P(Lpx2dEveryBuild, WrongOperandCountPrintsTheUsageLine) {
  const std::vector<std::vector<std::string>> operandLists = {
      {}, {"a"}, {"a", "b", "1"}, {"a", "b", "1", "c", "d"}};
  for (const auto &operands : operandLists) {
    SCOPED_TRACE(std::to_string(operands.size()) + " operands");
    const RunResult r = RunProgram(GetParam(), operands, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, kUsage);
    EXPECT_EQ(r.out, "");
  }
}

// Hand-worked 1 x 1 run, the same in every build (a single layer along either axis, code 5, all
// values exact in float): from potential 0 the first sweep gives 0.75 (stored as 1 at BPS 1), the
// second 0.375 (stored as 0, so unchanged from the old 0).
TEST_P(Lpx2dEveryBuild, SingleCellGivesTheWorkedResultLine) {
  struct Case {
    const char *count;
    const char *line;
    std::uint16_t sample;
  } cases[] = {
      {"1", "1.000000e+00\t1.000000e+00\t1\t1.000000e+00\t0.000000e+00\n", 1},
      {"2", "1.000000e+00\t5.000000e-01\t0\n", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.count) + " sweeps");
    const RunResult r = Relax(BinPath(GetParam()), Filled(1, 1, 1, 1), Filled(1, 1, 1, 0), c.count);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.line);
    EXPECT_TRUE(ReadImage(dir / "new.tif") == Filled(1, 1, 1, c.sample));
  }
}

TEST_F(Lpx2dProgram, FirstFaultInOrderIsReported) {
  const std::string mask = dir / "mask.tif", old = dir / "old.tif", small = dir / "small.tif";
  const std::string missingMask = dir / "missing-mask.tif", missingOld = dir / "missing-old.tif";
  const std::string unwritable = dir / "no/such/dir.tif";
  WriteImage(mask, Filled(4, 3, 1, 1));
  WriteImage(old, Filled(4, 3, 8, 100));
  WriteImage(small, Filled(4, 2, 8, 100));
  struct Case {
    std::vector<std::string> operands;
    std::string errorStart;  // the reader's and the writer's messages begin with the path
    bool whole;              // errorStart is the whole message
  } cases[] = {
      {{missingMask, missingOld, "abc", unwritable}, missingMask + " : ", false},
      {{mask, missingOld, "abc", unwritable}, missingOld + " : ", false},
      {{mask, small, "abc", unwritable}, "pixel number not match.\n", true},
      {{mask, old, "abc", unwritable}, "bad relaxation iteration count.\n", true},
      {{mask, old, "1", unwritable}, unwritable + " : ", false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.operands[0] + " " + c.operands[1] + " " + c.operands[2] + " " + c.operands[3]);
    const RunResult r = RunProgram("lpx_2d_y_rb64", c.operands);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");  // no result line, not even after all sweeps when the store fails
    if (c.whole) {
      EXPECT_EQ(r.err, c.errorStart);
    } else {
      EXPECT_EQ(r.err.rfind(c.errorStart, 0), 0u) << r.err;
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
}

TEST_F(Lpx2dProgram, SizesThatDifferAreRefused) {
  const int potentialSizes[][2] = {{5, 4}, {6, 3}, {3, 5}, {1, 1}};
  for (const std::string &build : {std::string("lpx_2d_x_lex32"), std::string("lpx_2d_y_rb64")})
    for (const auto &size : potentialSizes) {
      SCOPED_TRACE(build + ", potential " + std::to_string(size[0]) + " x " +
                   std::to_string(size[1]));
      const RunResult r =
          Relax(BinPath(build), Filled(5, 3, 1, 1), Filled(size[0], size[1], 16, 7), "3");
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "pixel number not match.\n");
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(FileExists(dir / "new.tif"));
    }
}

// Leading zeros are digits like any other; every other form is refused (operand_forms_test).
TEST_F(Lpx2dProgram, SweepCountIsTheWholeNumber) {
  std::mt19937 rng(12);
  const Image mask = RandomMask(9, 7, 1, 0.8, rng);
  const Image potential = RandomPotential(9, 7, 16, rng);
  const std::string program = BinPath("lpx_2d_x_rb64");
  const RunResult twelve = Relax(program, mask, potential, "12", "twelve.tif");
  const RunResult eleven = Relax(program, mask, potential, "11", "eleven.tif");
  ASSERT_EQ(twelve.status, 0) << twelve.err;
  ASSERT_NE(twelve.out, eleven.out);  // the count matters for this image
  for (const char *count : {"0012", "000000000000000000000000000000012"}) {
    SCOPED_TRACE(std::string("count \"") + count + "\"");
    const RunResult r = ::Run({program, dir / "mask.tif", dir / "old.tif", count, dir / "new.tif"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, twelve.out);
    EXPECT_TRUE(ReadImage(dir / "new.tif") == ReadImage(dir / "twelve.tif"));
  }
}

TEST_F(Lpx2dProgram, SweepCountThatIsNoCountIsRefused) {
  // Besides text without digits: a minus sign and values beyond 32 bits, which would otherwise wrap
  // into a different (and typically enormous) count, and digits with anything before or after them,
  // which would otherwise run a count the user did not type.
  for (const char *count : {"abc", "", " ", "-1", "-0", "+-3", "4294967296", "18446744073709551617",
                            "12abc", " 12", "+12", "12 5", "12.9"}) {
    SCOPED_TRACE(std::string("count \"") + count + "\"");
    const RunResult r =
        Relax(BinPath("lpx_2d_y_lex64"), Filled(3, 3, 1, 1), Filled(3, 3, 8, 9), count);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bad relaxation iteration count.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(FileExists(dir / "new.tif"));
  }
}

// A count of 0 runs no sweep: relaxed cells keep their samples, all others become 0 uncounted.
TEST_P(Lpx2dEveryBuild, ZeroSweepsHandBackThePotential) {
  std::mt19937 rng(5);
  Image mask = Filled(6, 5, 8, 200);
  mask.samples[2 * 6 + 3] = 0;  // every other cell keeps a conducting neighbour
  const Image potential = RandomPotential(6, 5, 16, rng);
  const RunResult r = Relax(BinPath(GetParam()), mask, potential, "0");
  EXPECT_EQ(r.status, 0) << r.err;
  Image expected = potential;
  expected.samples[2 * 6 + 3] = 0;
  EXPECT_TRUE(ReadImage(dir / "new.tif") == expected);
  const std::vector<std::string> fields = Fields(r.out);
  ASSERT_EQ(fields.size(), 3u) << r.out;
  EXPECT_EQ(fields[2], "0");
}

TEST_F(Lpx2dProgram, CellsNotRelaxedBecomeZeroUncounted) {
  // An isolated conducting cell and the cells outside the mask all hold non-zero old samples.
  Image mask = Filled(5, 5, 1, 0);
  mask.samples[2 * 5 + 2] = 1;
  for (const std::string &build : {std::string("lpx_2d_x_rb32"), std::string("lpx_2d_y_lex64")}) {
    SCOPED_TRACE(build);
    const RunResult r = Relax(BinPath(build), mask, Filled(5, 5, 12, 1234), "4");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(ReadImage(dir / "new.tif") == Filled(5, 5, 12, 0));
    const std::vector<std::string> fields = Fields(r.out);
    ASSERT_EQ(fields.size(), 3u) << r.out;
    EXPECT_EQ(fields[0], "0.000000e+00");
    EXPECT_TRUE(std::isnan(std::strtod(fields[1].c_str(), nullptr))) << fields[1];  // 0 / 0
    EXPECT_EQ(fields[2], "0");
  }
}

// A cell driven past an electrode potential by over-relaxation is stored clamped: four arms at 0
// around a centre at full scale, touching no electrode. In lexicographic order the top and left
// arms reach 1.5 in the first sweep (stored as full scale); in red-black order the centre goes
// first and reaches -0.5 (stored as 0).
TEST_P(Lpx2dEveryBuild, PotentialsBeyondTheElectrodesAreClamped) {
  Image mask = Filled(5, 5, 1, 0);
  Image potential = Filled(5, 5, 8, 0);
  for (int i : {1 * 5 + 2, 2 * 5 + 1, 2 * 5 + 2, 2 * 5 + 3, 3 * 5 + 2}) mask.samples[i] = 1;
  potential.samples[2 * 5 + 2] = 255;
  const RunResult r = Relax(BinPath(GetParam()), mask, potential, "1");
  EXPECT_EQ(r.status, 0) << r.err;
  const Image out = ReadImage(dir / "new.tif");
  if (IsRedBlack(GetParam())) {
    EXPECT_EQ(out.at(2, 2), 0);
  } else {
    EXPECT_EQ(out.at(2, 1), 255);
    EXPECT_EQ(out.at(1, 2), 255);
  }
}

TEST_F(Lpx2dProgram, NewDataMayReplaceOldData) {
  std::mt19937 rng(77);
  const Image mask = RandomMask(8, 6, 1, 0.7, rng);
  const Image potential = RandomPotential(8, 6, 16, rng);
  for (const std::string &build : {std::string("lpx_2d_x_lex64"), std::string("lpx_2d_y_rb32")}) {
    SCOPED_TRACE(build);
    const RunResult apart = Relax(BinPath(build), mask, potential, "5", "apart.tif");
    const RunResult inPlace =
        ::Run({BinPath(build), dir / "mask.tif", dir / "old.tif", "5", dir / "old.tif"});
    EXPECT_EQ(inPlace.status, 0) << inPlace.err;
    EXPECT_EQ(inPlace.out, apart.out);
    EXPECT_EQ(ReadBytes(dir / "old.tif"), ReadBytes(dir / "apart.tif"));
    EXPECT_FALSE(ReadImage(dir / "old.tif") == potential);
  }
}

// Any non-zero mask sample conducts, at any depth; the output takes the old potential's depth.
TEST_F(Lpx2dProgram, MaskDepthDoesNotMatter) {
  std::mt19937 rng(31);
  const Image reference = RandomMask(7, 9, 1, 0.65, rng);
  const Image potential = RandomPotential(7, 9, 10, rng);
  for (const std::string &build : {std::string("lpx_2d_x_rb64"), std::string("lpx_2d_y_lex32")}) {
    SCOPED_TRACE(build);
    const RunResult expected = Relax(BinPath(build), reference, potential, "6", "expected.tif");
    ASSERT_EQ(expected.status, 0) << expected.err;
    EXPECT_EQ(ReadImage(dir / "expected.tif").bps, 10);
    for (int bps : {4, 8, 16}) {
      SCOPED_TRACE("mask BPS " + std::to_string(bps));
      Image mask = reference;
      mask.bps = bps;
      for (std::uint16_t &s : mask.samples)
        if (s != 0) s = static_cast<std::uint16_t>(1 + rng() % ((1u << bps) - 1));
      const RunResult r = Relax(BinPath(build), mask, potential, "6");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, expected.out);
      EXPECT_TRUE(ReadImage(dir / "new.tif") == ReadImage(dir / "expected.tif"));
    }
  }
}

// The builds that CMake compiles, each with its reference program: "lpx_2d_x_rb32" and so on.
INSTANTIATE_TEST_SUITE_P(AllBuilds, Lpx2dEveryBuild, testing::ValuesIn(ListItems(LPX_BUILDS)),
                         [](const testing::TestParamInfo<std::string> &info) {
                           return info.param;
                         });

}  // namespace
