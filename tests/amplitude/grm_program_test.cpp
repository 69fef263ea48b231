// Command-line behaviour of the field-amplitude builds: operand forms, which fault is reported
// when several are present, and where the output goes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/amplitude/amplitude_fixture.h"

namespace {

// Runs the builds with good and bad command lines and checks exit status, exact output text and
// the files left behind. A test usually writes a mask and a potential through its AmplitudeRun,
// starts the program and compares the result with a literal message or with a reference run of the
// same input. Tests of the first fixture run in 2D and 3D and branch on Stack(), because a 3D
// operand is a directory of slices and a 2D one a single file. AmplitudeImage2D narrows that
// fixture to 2D builds, while AmplitudeStack writes slices of freely chosen names and sizes for 3D
// ones.
class AmplitudeProgram : public ::testing::TestWithParam<Build> {
 protected:
  AmplitudeProgram() : run(GetParam()) {}
  bool Stack() const { return GetParam().dims == 3; }
  // In 2D the extent along q has to be 1, since WriteOperand stores only the first image and
  // further slices would be dropped.
  int Q(int n) const { return Stack() ? n : 1; }
  // Nothing was written where the output goes.
  void ExpectNoOutput() const {
    // The AmplitudeRun constructor creates the output directory for 3D, so there it must exist but
    // be empty; in 2D the file itself must be absent.
    if (Stack())
      EXPECT_TRUE(ListDir(run.out()).empty());
    else
      EXPECT_FALSE(FileExists(run.out()));
  }
  // A box whose amplitudes differ from cell to cell.
  Box Varied() const {
    Box box(3, 2, Q(2));
    for (size_t i = 0; i < box.Cells(); i++) {
      // Gives 13, 110, 207, 48, 145, 242 for the first six cells, which is the whole box in 2D.
      box.data[i] = static_cast<std::uint16_t>((i * 97 + 13) % 256);
      // Leaves cells 3 and 8 non-conducting; a 2D box has six cells and so only the first of them.
      box.mask[i] = i % 5 != 3;
    }
    return box;
  }
  AmplitudeRun run;
};

// Both streams are compared whole, so a partial result on standard output or an extra line on
// standard error fails as well.
void ExpectFailure(const RunResult &r, const std::string &err) {
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, err);
}

TEST_P(AmplitudeProgram, OtherOperandCountsPrintTheUsageLine) {
  run.Write(Box(1, 1, 1));
  const std::string m = run.mask(), d = run.data(), o = run.out();
  // Counts 0, 1, 3, 6 and 7 surround the accepted ones: 2 for summary mode, 4 with BPS and output,
  // 5 with largest, BPS and output.
  const std::vector<std::vector<std::string>> operandLists = {
      {}, {m}, {m, d, o}, {m, d, "1", "8", o, o}, {m, d, "1", "1", "8", o, o}};
  for (const std::vector<std::string> &operands : operandLists) {
    SCOPED_TRACE(operands.size());
    ExpectFailure(RunProgram(GetParam().name, operands), UsageLine(GetParam()));
  }
  ExpectNoOutput();
}

TEST_P(AmplitudeProgram, ReportsTheFirstFaultInOrder) {
  // Sizes are compared before numbers are read, largest before BPS.
  const Box good(2, 2, Q(2));
  // Differs along p only, which is never the electrode axis, so the operands disagree in a
  // sideways extent in every build.
  const Box wider(2, 3, Q(2));
  const std::string mismatch = "pixel number not match.\n";
  const std::string largest = "bad largest amplitude.\n";
  const std::string bps = "bad bits per sample (BPS).\n";
  // Rows with several faults fix the order: a size mismatch hides bad numbers, and a bad largest
  // hides a bad BPS. A single number is read as BPS, so "0" alone gives the BPS message but "0",
  // "8" the largest one. The twenty-digit value does not fit in 64 bits and must still be refused.
  struct Case {
    bool sizesDiffer;
    std::vector<std::string> numbers;
    std::string err;
  } cases[] = {
      {true, {"0", "99"}, mismatch},
      {true, {"99"}, mismatch},
      {true, {}, mismatch},
      {false, {"abc", "0"}, largest},
      {false, {"0", "8"}, largest},
      {false, {"-1", "8"}, largest},
      {false, {"nan", "8"}, largest},
      {false, {"1", "17"}, bps},
      {false, {"17"}, bps},
      {false, {"0"}, bps},
      {false, {"x"}, bps},
      {false, {"99999999999999999999"}, bps},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message()
                 << (c.sizesDiffer ? "sizes differ, " : "") << c.numbers.size() << " numbers");
    // A fresh temporary directory for each case keeps operands of one size from mixing with those
    // of the case before.
    AmplitudeRun r(GetParam());
    r.WriteOperand(r.mask(), ToImages(GetParam(), good, good.mask, 1));
    const Box &data = c.sizesDiffer ? wider : good;
    r.WriteOperand(r.data(), ToImages(GetParam(), data, data.data, 8));
    ExpectFailure(r.Run(c.numbers), c.err);
    if (Stack()) { EXPECT_TRUE(ListDir(r.out()).empty()); }
  }
}

TEST_P(AmplitudeProgram, UnreadableMaskIsReportedBeforeAnythingElse) {
  const Box wider(2, 3, Q(2));
  run.WriteOperand(run.data(), ToImages(GetParam(), wider, wider.data, 8));
  const std::string missing = run.tmp() / "none";
  const std::string err = missing + (Stack() ? " : directory not open.\n" : " : file not found.\n");
  // The potential is readable and both numbers are bad, so the message must come from opening the
  // mask, before the numbers are judged.
  ExpectFailure(RunProgram(GetParam().name, {missing, run.data(), "0", "0", run.out()}), err);
  ExpectNoOutput();
}

TEST_P(AmplitudeProgram, SummaryModeWritesNothing) {
  run.Write(Varied());
  // Listed after the operands are written, so the later comparison shows only names that the
  // program itself added or removed.
  const std::vector<std::string> before = ListDir(run.tmp().path());
  const RunResult r = run.Run({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(run.tmp().path()), before);
  ExpectNoOutput();
}

// Found once everything is loaded, before any amplitude is formed or printed.
TEST_P(AmplitudeProgram, MissingOutputDirectoryIsRefusedBeforeTheWork) {
  run.Write(Box(1, 2, Q(2)));
  const std::string dir = run.tmp() / "missing";
  const std::string out = Stack() ? dir : dir + "/out.tif";
  // A stack is refused at its first output slice, which takes the potential's first slice name:
  // "missing/s000.tif" below the temporary directory.
  const std::string stored = Stack() ? dir + "/" + SliceName(0) : out;
  const RunResult r = RunProgram(GetParam().name, {run.mask(), run.data(), "8", out});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, stored + " : file not stored.\n");
}

TEST_P(AmplitudeProgram, OutputOverThePotentialReplacesItOnlyAfterReading) {
  const Box box = Varied();
  run.Write(box);
  // The reference run has to come first, because the second run replaces the potential it reads.
  const RunResult apart = run.Run({"16"});
  ASSERT_EQ(apart.status, 0) << apart.err;
  const std::vector<std::uint16_t> expected = run.Stored(box, 16);
  const RunResult over = RunProgram(GetParam().name, {run.mask(), run.data(), "16", run.data()});
  ASSERT_EQ(over.status, 0) << over.err;
  EXPECT_EQ(over.out, apart.out);
  if (Stack()) {
    const std::vector<std::string> names = ListDir(run.data());
    ASSERT_EQ(names, ListDir(run.out()));
    for (const std::string &name : names)
      EXPECT_EQ(ReadImage(run.data() + "/" + name), ReadImage(run.out() + "/" + name)) << name;
  } else {
    EXPECT_EQ(ReadImage(run.data()), ReadImage(run.out()));
  }
  // Guards the comparison above: two all-zero results would agree without showing that the
  // potential had been read.
  EXPECT_NE(expected, std::vector<std::uint16_t>(box.Cells(), 0));
}

TEST_P(AmplitudeProgram, OutputPathLongerThanAnyFixedBuffer) {
  const Box box = Varied();
  run.Write(box);
  const RunResult reference = run.Run({"2", "16"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  std::string dir = run.tmp().path();
  for (int level = 0; level < 6; level++) {
    // Six levels of 201 characters add 1206 to the path, while each name stays below the usual
    // limit of 255 for one component.
    dir += "/" + std::string(200, 'a' + level);
    MakeDir(dir);
  }
  const std::string out = Stack() ? dir : dir + "/out.tif";
  const RunResult r = RunProgram(GetParam().name, {run.mask(), run.data(), "2", "16", out});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, reference.out);
  if (Stack()) {
    EXPECT_EQ(ListDir(dir), ListDir(run.out()));
    for (const std::string &name : ListDir(run.out()))
      EXPECT_EQ(ReadImage(dir + "/" + name), ReadImage(run.out() + "/" + name)) << name;
  } else {
    EXPECT_EQ(ReadImage(out), ReadImage(run.out()));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, AmplitudeProgram, ::testing::ValuesIn(Builds()), BuildName);

// The 2D program keeps every amplitude, in summary mode too.
class AmplitudeImage2D : public AmplitudeProgram {};

TEST_P(AmplitudeImage2D, SummaryModeReportsAnAmplitudeBufferThatCannotBeAllocated) {
  // 4096 × 4096 pixels: the two images take 32 MiB each, the amplitude buffer 128 MiB, more than
  // the address space left under the limit.
  if (kUnderSanitizer) GTEST_SKIP() << "the address sanitizer needs an unlimited address space";
  const int side = 4096;
  Image image{side, side, 8, std::vector<std::uint16_t>(static_cast<size_t>(side) * side, 7)};
  WriteImage(run.mask(), image);
  WriteImage(run.data(), image);
  // The limit is in KiB: 122880 is 120 MiB, enough for the 64 MiB of images but not for 128 MiB
  // more. The shell takes the program path as $0 and exec replaces the shell with it, so the limit
  // holds for the program. Without the leading ::, Run would name a member of testing::Test.
  const RunResult r = ::Run({"/bin/sh", "-c", "ulimit -v 122880 && exec \"$0\" \"$@\"",
                             BinPath(GetParam().name), run.mask(), run.data()});
  ExpectFailure(r, "memory allocation error.\n");
}

// Tests of the base fixture belong to its own suite and are not run again here; the prefix can
// repeat because the suite names differ.
INSTANTIATE_TEST_SUITE_P(Builds, AmplitudeImage2D, ::testing::ValuesIn(Builds(2)), BuildName);

class AmplitudeStack : public ::testing::TestWithParam<Build> {
 protected:
  AmplitudeStack() : run(GetParam()) {}
  // Pairs names with slices by index, so there must be at least as many slices as names. The
  // program orders slices by name, not by their place in this list.
  void WriteStack(const std::string &dir, const std::vector<std::string> &names,
                  const std::vector<Image> &slices) {
    MakeDir(dir);
    for (size_t z = 0; z < names.size(); z++) WriteImage(dir + "/" + names[z], slices[z]);
  }
  AmplitudeRun run;
};

TEST_P(AmplitudeStack, DifferentSliceCountsReportedBeforeBadNumbers) {
  WriteStack(run.mask(), {"a.tif", "b.tif"}, {Filled(2, 2, 1, 1), Filled(2, 2, 1, 1)});
  WriteStack(run.data(), {"a.tif", "b.tif", "c.tif"},
             {Filled(2, 2, 8, 5), Filled(2, 2, 8, 5), Filled(2, 2, 8, 5)});
  // Both numbers are bad too, so the message shows that the slice counts are compared first.
  ExpectFailure(run.Run({"0", "0"}), "pixel number not match.\n");
  EXPECT_TRUE(ListDir(run.out()).empty());
}

TEST_P(AmplitudeStack, SliceOfAnotherSizeThanItsStackIsRefused) {
  // The stacks agree on their largest sizes, but one slice is narrower.
  const Image full = Filled(3, 2, 1, 1), narrow = Filled(2, 2, 1, 1);
  for (bool inMask : {true, false}) {
    SCOPED_TRACE(inMask ? "mask slice" : "potential slice");
    AmplitudeRun r(GetParam());
    // The narrow slice is the last one, so a check of the first slices alone would miss it; the
    // numbers are valid, leaving the size as the only fault.
    WriteStack(r.mask(), {"a.tif", "b.tif"}, {full, inMask ? narrow : full});
    WriteStack(r.data(), {"a.tif", "b.tif"}, {full, inMask ? full : narrow});
    ExpectFailure(r.Run({"1", "8"}), "pixel number not match.\n");
    EXPECT_TRUE(ListDir(r.out()).empty());
  }
}

TEST_P(AmplitudeStack, OutputSlicesTakeThePotentialSliceNames) {
  // Byte-wise order makes p10.tif slice 0, which alone conducts; the mask's names play no part.
  WriteStack(run.mask(), {"m1.tif", "m2.tif"}, {Filled(3, 2, 1, 1), Filled(3, 2, 1, 0)});
  WriteStack(run.data(), {"p9.tif", "p10.tif"}, {Filled(3, 2, 8, 9), Filled(3, 2, 8, 140)});
  // The directory is given with and without a trailing slash, and both forms must yield the same
  // output names.
  for (const std::string &data : {run.data(), run.data() + "/"}) {
    SCOPED_TRACE(data);
    const RunResult r = RunProgram(GetParam().name, {run.mask(), data, "8", run.out()});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(ListDir(run.out()), (std::vector<std::string>{"p10.tif", "p9.tif"}));
    // Self-scaled output gives the conducting slice non-zero samples, so pairing the slices in the
    // order listed above would swap the two images and fail here.
    EXPECT_FALSE(ReadImage(run.out() + "/p10.tif") == Filled(3, 2, 8, 0));
    EXPECT_EQ(ReadImage(run.out() + "/p9.tif"), Filled(3, 2, 8, 0));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, AmplitudeStack, ::testing::ValuesIn(Builds(3)), BuildName);

}  // namespace
