// lpx_3d run as a user runs it: slice stacks written into a temporary directory, the program
// started, its exit status, output line, messages and stored slices compared. Every build is
// also run against the reference kernel linked into the same frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fixtures.h"
#include "tests/support/testutil.h"
#include "tests/support/tiff_builder.h"

namespace {

const std::string kUsage = UsageLine("lpx_3d") + "\n";
const char kPixelMismatch[] = "pixel number not match.\n";
const char kBadCount[] = "bad relaxation iteration count.\n";

RunResult RunOracle(const std::string &build, const std::vector<std::string> &operands) {
  std::vector<std::string> argv{std::string(LPX_ORACLE_DIR) + "/oracle_" + build};
  argv.insert(argv.end(), operands.begin(), operands.end());
  return Run(argv);
}

// Slice k is written under names[k]; the directory is made first.
void WriteStack(const std::string &dir, const std::vector<std::string> &names,
                const std::vector<Image> &slices) {
  MakeDir(dir);
  for (std::size_t k = 0; k < slices.size(); ++k) WriteImage(dir + "/" + names[k], slices[k]);
}

std::vector<std::string> SliceNames(int count) {
  std::vector<std::string> names;
  for (int k = 0; k < count; ++k) names.push_back("s" + std::to_string(100 + k) + ".tif");
  return names;
}

// A whole run's stacks: mask and old potential of Nx x Ny x Nz, written into `dir`.
struct Stacks {
  std::string mask, old;
  std::vector<std::string> names;
  std::vector<Image> potential;
};

Stacks RandomStacks(const TempDir &dir, int Nx, int Ny, int Nz, double density, int bps,
                    std::mt19937 &rng) {
  Stacks stacks{dir / "mask", dir / "old", SliceNames(Nz), {}};
  std::vector<Image> mask;
  for (int z = 0; z < Nz; ++z) {
    mask.push_back(RandomMask(Nx, Ny, 8, density, rng));
    stacks.potential.push_back(RandomPotential(Nx, Ny, bps, rng));
  }
  WriteStack(stacks.mask, stacks.names, mask);
  WriteStack(stacks.old, stacks.names, stacks.potential);
  return stacks;
}

// The reader ends the process on a file it cannot open, so a slice that was not stored is
// reported here instead.
Image ReadStored(const std::string &path) {
  if (!FileExists(path)) {
    ADD_FAILURE() << path << " was not stored";
    return Image();
  }
  return ReadImage(path);
}

void ExpectSameDirectories(const std::string &a, const std::string &b) {
  ASSERT_EQ(ListDir(a), ListDir(b));
  for (const std::string &name : ListDir(a))
    EXPECT_EQ(ReadBytes(a + "/" + name), ReadBytes(b + "/" + name)) << name;
}

// ---------------------------------------------------------------------------------------------
// The reference kernel in the same frame: identical slices and result line, every build.

class Lpx3dEveryBuild : public ::testing::TestWithParam<std::string> {};

TEST_P(Lpx3dEveryBuild, MatchesReferenceKernel) {
  struct Case {
    int Nx, Ny, Nz;
    double density;
    int bps;
  };
  const Case cases[] = {{1, 4, 5, 0.7, 16}, {4, 1, 5, 0.7, 16}, {4, 5, 1, 0.7, 8},
                        {7, 5, 3, 0.6, 16}, {6, 6, 6, 0.5, 12}, {9, 3, 7, 1.0, 16},
                        {5, 3, 4, 0.0, 16}, {1, 1, 1, 1.0, 16}};
  std::mt19937 rng(17);
  for (const Case &c : cases)
    for (const char *sweeps : {"1", "6"}) {
      SCOPED_TRACE(::testing::Message() << c.Nx << "x" << c.Ny << "x" << c.Nz << " density "
                                        << c.density << " sweeps " << sweeps);
      TempDir dir;
      const Stacks stacks = RandomStacks(dir, c.Nx, c.Ny, c.Nz, c.density, c.bps, rng);
      MakeDir(dir / "real");
      MakeDir(dir / "reference");
      const RunResult real =
          RunProgram(GetParam(), {stacks.mask, stacks.old, sweeps, dir / "real"});
      const RunResult reference =
          RunOracle(GetParam(), {stacks.mask, stacks.old, sweeps, dir / "reference"});
      ASSERT_EQ(real.status, 0) << real.err;
      ASSERT_EQ(reference.status, 0) << reference.err;
      EXPECT_EQ(real.err, "");
      EXPECT_EQ(real.out, reference.out);
      EXPECT_EQ(ListDir(dir / "real"), stacks.names);
      ExpectSameDirectories(dir / "real", dir / "reference");
    }
}

TEST_P(Lpx3dEveryBuild, WrongOperandCountPrintsUsage) {
  for (const std::vector<std::string> &operands :
       {std::vector<std::string>{}, {"m", "o", "1"}, {"m", "o", "1", "n", "extra"}}) {
    const RunResult r = RunProgram(GetParam(), operands);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
}

// One cell is a single layer along every axis: one sweep halves and negates its shifted
// potential, 1 -> 0.25, stored as 16384 of 65535; fluxes 0.5 and 1.5.
TEST_P(Lpx3dEveryBuild, SingleCellResultLine) {
  TempDir dir;
  WriteStack(dir / "mask", {"m.tif"}, {Filled(1, 1, 1, 1)});
  WriteStack(dir / "old", {"p.tif"}, {Filled(1, 1, 16, 65535)});
  MakeDir(dir / "new");
  const RunResult r = RunProgram(GetParam(), {dir / "mask", dir / "old", "1", dir / "new"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1.000000e+00\t1.000000e+00\t1\t-4.915100e+04\t0.000000e+00\n");
  EXPECT_EQ(ReadStored(dir / "new/p.tif"), Filled(1, 1, 16, 16384));
}

// The builds that CMake compiles, each with its reference program: "lpx_3d_x_rb32" and so on.
INSTANTIATE_TEST_SUITE_P(AllBuilds, Lpx3dEveryBuild, ::testing::ValuesIn(ListItems(LPX_BUILDS)),
                         [](const ::testing::TestParamInfo<std::string> &info) {
                           return info.param;
                         });

// ---------------------------------------------------------------------------------------------
// Frame behaviour, on one build (the frame is the same in all of them).

const std::string kProgram = "lpx_3d_z_rb64";

class Lpx3dFrame : public ::testing::Test {
 protected:
  RunResult Relax(const std::string &count, const std::string &newData) {
    return RunProgram(kProgram, {dir_ / "mask", dir_ / "old", count, newData});
  }
  // Both stacks with three 5 x 4 slices; mask slices fully conducting.
  void WriteDefaultStacks() {
    std::mt19937 rng(1);
    std::vector<Image> potential;
    for (int k = 0; k < 3; ++k) potential.push_back(RandomPotential(5, 4, 16, rng));
    WriteStack(dir_ / "mask", SliceNames(3),
               {Filled(5, 4, 1, 1), Filled(5, 4, 1, 1), Filled(5, 4, 1, 1)});
    WriteStack(dir_ / "old", SliceNames(3), potential);
  }
  TempDir dir_;
};

TEST_F(Lpx3dFrame, MaskStackIsListedFirst) {
  const RunResult r = Relax("1", dir_ / "new");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind(dir_ / "mask", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(dir_ / "old"), std::string::npos) << r.err;
}

TEST_F(Lpx3dFrame, OldStackIsListedBeforeTheCountIsRead) {
  WriteStack(dir_ / "mask", {"a.tif"}, {Filled(2, 2, 1, 1)});
  const RunResult r = Relax("abc", dir_ / "new");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind(dir_ / "old", 0), 0u) << r.err;
}

// Largest width, largest height and slice count must agree, before the count is looked at.
TEST_F(Lpx3dFrame, StackSizesDifferBeforeTheCountIsRead) {
  struct Shape {
    int width, height, slices;
  };
  const Shape shapes[] = {{5, 4, 2}, {6, 4, 3}, {5, 3, 3}};
  for (const Shape &s : shapes) {
    TempDir dir;
    WriteStack(dir / "mask", SliceNames(3),
               {Filled(5, 4, 1, 1), Filled(5, 4, 1, 1), Filled(5, 4, 1, 1)});
    std::vector<Image> old(s.slices, Filled(s.width, s.height, 16, 100));
    WriteStack(dir / "old", SliceNames(s.slices), old);
    MakeDir(dir / "new");
    const RunResult r = RunProgram(kProgram, {dir / "mask", dir / "old", "abc", dir / "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPixelMismatch);
    EXPECT_TRUE(ListDir(dir / "new").empty());
  }
}

TEST_F(Lpx3dFrame, BadCountsAreRefused) {
  WriteDefaultStacks();
  MakeDir(dir_ / "new");
  for (const char *count : {"abc", "", " ", "-1", "-0", "4294967296", "18446744073709551616", "x12",
                            "12abc", " 12", "+12", "12.9"}) {
    const RunResult r = Relax(count, dir_ / "new");
    EXPECT_EQ(r.status, 1) << "'" << count << "'";
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kBadCount) << "'" << count << "'";
  }
  EXPECT_TRUE(ListDir(dir_ / "new").empty());
}

// Leading zeros are digits like any other; every other form is refused (operand_forms_test).
TEST_F(Lpx3dFrame, CountIsTheWholeNumber) {
  WriteDefaultStacks();
  MakeDir(dir_ / "plain");
  const RunResult plain = Relax("12", dir_ / "plain");
  ASSERT_EQ(plain.status, 0) << plain.err;
  for (const char *count : {"012", "000000000000000000000000000000012"}) {
    TempDir out;
    const RunResult r = Relax(count, out.path());
    ASSERT_EQ(r.status, 0) << count << ": " << r.err;
    EXPECT_EQ(r.out, plain.out) << count;
    ExpectSameDirectories(out.path(), dir_ / "plain");
  }
  TempDir eleven;
  const RunResult r = Relax("11", eleven.path());
  EXPECT_NE(r.out, plain.out);
}

// With no sweep the loaded potential comes back encoded as it was: nothing changes.
TEST_F(Lpx3dFrame, ZeroSweepsHandBackTheOldPotential) {
  WriteDefaultStacks();
  MakeDir(dir_ / "new");
  const RunResult r = Relax("0", dir_ / "new");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "\t0\n") << r.out;
  for (const std::string &name : SliceNames(3))
    EXPECT_EQ(ReadStored(dir_ / "new/" + name), ReadStored(dir_ / "old/" + name));
}

// A slice smaller than its stack's largest passes the listing and fails when loading reaches
// it: after the count is read, before any sweep or store.
TEST_F(Lpx3dFrame, SmallerSliceFailsDuringLoadingAndNothingIsWritten) {
  for (const bool inMask : {true, false}) {
    TempDir dir;
    std::vector<Image> mask(3, Filled(5, 4, 1, 1)), old(3, Filled(5, 4, 16, 300));
    (inMask ? mask : old)[1] = inMask ? Filled(5, 3, 1, 1) : Filled(4, 4, 16, 300);
    WriteStack(dir / "mask", SliceNames(3), mask);
    WriteStack(dir / "old", SliceNames(3), old);
    MakeDir(dir / "new");

    RunResult r = RunProgram(kProgram, {dir / "mask", dir / "old", "zz", dir / "new"});
    EXPECT_EQ(r.err, kBadCount);

    r = RunProgram(kProgram, {dir / "mask", dir / "old", "3", dir / "new"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kPixelMismatch);
    EXPECT_TRUE(ListDir(dir / "new").empty());

    // Loading comes before storing, so a missing output directory is not what is reported.
    r = RunProgram(kProgram, {dir / "mask", dir / "old", "3", dir / "missing"});
    EXPECT_EQ(r.err, kPixelMismatch);
  }
}

// The output directory is not checked beforehand: the writer reports the first slice's path
// after the sweeps, and no result line is printed.
TEST_F(Lpx3dFrame, MissingOutputDirectoryReportedAtFirstStore) {
  WriteDefaultStacks();
  const RunResult r = Relax("5", dir_ / "missing");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, dir_ / "missing" + "/" + SliceNames(3)[0] + " : file not stored.\n");
  EXPECT_FALSE(FileExists(dir_ / "missing"));
}

// Each old slice is read again before its replacement is written, so relaxing in place gives
// what relaxing into another directory gives.
TEST_F(Lpx3dFrame, NewDataMayBeOldData) {
  std::mt19937 rng(4);
  RandomStacks(dir_, 6, 5, 4, 0.7, 16, rng);
  MakeDir(dir_ / "new");
  const RunResult elsewhere = Relax("3", dir_ / "new");
  ASSERT_EQ(elsewhere.status, 0) << elsewhere.err;
  const RunResult inPlace = Relax("3", dir_ / "old");
  ASSERT_EQ(inPlace.status, 0) << inPlace.err;
  EXPECT_EQ(inPlace.out, elsewhere.out);
  ExpectSameDirectories(dir_ / "old", dir_ / "new");
}

// The largest bits per sample decides: an 8-bit slice beside a 16-bit one reads as sample / 65535
// and every output slice is 16-bit. With no sweep the samples come back unchanged.
TEST_F(Lpx3dFrame, MixedBitDepthsUseTheLargest) {
  std::mt19937 rng(8);
  const std::vector<Image> old = {RandomPotential(4, 3, 8, rng), RandomPotential(4, 3, 16, rng),
                                  RandomPotential(4, 3, 1, rng)};
  WriteStack(dir_ / "mask", {"a", "b", "c"},
             {Filled(4, 3, 1, 1), Filled(4, 3, 16, 9), Filled(4, 3, 8, 200)});
  WriteStack(dir_ / "old", {"a", "b", "c"}, old);
  MakeDir(dir_ / "new");
  const RunResult r = Relax("0", dir_ / "new");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "\t0\n") << r.out;
  for (int k = 0; k < 3; ++k) {
    Image expected = old[k];
    expected.bps = 16;
    EXPECT_EQ(ReadStored(dir_ / "new/" + std::string(1, 'a' + k)), expected) << k;
  }
}

// Slice k of the mask goes with slice k of the old potential in byte-wise name order, whatever
// the names; output slice k takes old slice k's name. Cells left unrelaxed are stored as 0 and
// not counted.
TEST_F(Lpx3dFrame, SlicesPairByPositionInByteOrder) {
  // Mask: "B.tif" < "a.tif" (upper case first); old: "10.tif" < "9.tif".
  WriteStack(dir_ / "mask", {"a.tif", "B.tif"}, {Filled(3, 2, 8, 0), Filled(3, 2, 8, 7)});
  WriteStack(dir_ / "old", {"9.tif", "10.tif"}, {Filled(3, 2, 16, 4000), Filled(3, 2, 16, 5000)});
  MakeDir(dir_ / "new");
  const RunResult r = Relax("0", dir_ / "new");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(r.out.size() - 3), "\t0\n") << r.out;
  EXPECT_EQ(ListDir(dir_ / "new"), (std::vector<std::string>{"10.tif", "9.tif"}));
  EXPECT_EQ(ReadStored(dir_ / "new/10.tif"), Filled(3, 2, 16, 5000));
  EXPECT_EQ(ReadStored(dir_ / "new/9.tif"), Filled(3, 2, 16, 0));
}

// No conducting cell: both fluxes 0, the imbalance 0/0; every cell stored as 0, none counted.
TEST_F(Lpx3dFrame, NoConductingCell) {
  WriteStack(dir_ / "mask", {"a", "b"}, {Filled(3, 3, 8, 0), Filled(3, 3, 8, 0)});
  WriteStack(dir_ / "old", {"a", "b"}, {Filled(3, 3, 16, 1234), Filled(3, 3, 16, 65535)});
  MakeDir(dir_ / "new");
  const RunResult r = Relax("4", dir_ / "new");
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.rfind("0.000000e+00\t", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("nan\t0\n"), std::string::npos) << r.out;
  EXPECT_EQ(ReadStored(dir_ / "new/a"), Filled(3, 3, 16, 0));
  EXPECT_EQ(ReadStored(dir_ / "new/b"), Filled(3, 3, 16, 0));
}

// Output paths are not limited to the 1023 characters of a fixed buffer.
TEST_F(Lpx3dFrame, LongOutputPath) {
  WriteDefaultStacks();
  std::string deep = dir_.path();
  while (deep.size() < 1100) {
    deep += "/" + std::string(200, 'd');
    MakeDir(deep);
  }
  MakeDir(dir_ / "new");
  const RunResult shortRun = Relax("2", dir_ / "new");
  const RunResult longRun = Relax("2", deep);
  ASSERT_EQ(longRun.status, 0) << longRun.err;
  EXPECT_EQ(longRun.out, shortRun.out);
  ExpectSameDirectories(deep, dir_ / "new");
}

// A volume whose byte counts cannot even be formed is refused before any slice is read.
TEST_F(Lpx3dFrame, VolumeTooLargeForMemory) {
  MakeDir(dir_ / "mask");
  MakeDir(dir_ / "old");
  MakeDir(dir_ / "new");
  WriteBytes(dir_ / "mask/a.tif", HeaderOnlyTiff(2147483647u, 2147483647u));
  WriteBytes(dir_ / "old/a.tif", HeaderOnlyTiff(2147483647u, 2147483647u));
  const RunResult r = Relax("1", dir_ / "new");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "memory allocation error.\n");
  EXPECT_TRUE(ListDir(dir_ / "new").empty());
}

}  // namespace
