// What ends a run before its work, or at its very end, instead of passing as success: an output
// that would replace the program's own mask, an output the relaxation could never store (found
// before the sweeps), a result line that standard output did not take, and an image that is no
// regular file. The relaxation runs here ask for 2^32 - 1 sweeps: a check placed after the sweeps
// shows as a hang, which the test's time limit turns into a failure.
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/faults_fixture.h"

namespace {

constexpr char kForever[] = "4294967295";

struct EarlyCase {
  const char *name;
  const char *program;
  std::vector<std::string> operands;
  const char *expected_err;
};
// Listed by name rather than as raw bytes.
void PrintTo(const EarlyCase &c, std::ostream *os) { *os << c.name; }

class EarlyChecks : public FaultsFixture {
 protected:
  void SetUp() override {
    FaultsFixture::SetUp();
    MakeDir(dir_ / "out");
    ASSERT_EQ(link((dir_ / "mask.tif").c_str(), (dir_ / "masklink.tif").c_str()), 0);
    ASSERT_EQ(symlink((dir_ / "mask.tif").c_str(), (dir_ / "masksym.tif").c_str()), 0);
  }

  // Runs the case and checks that it ended with its one line and touched nothing.
  void ExpectRefusedUntouched(const EarlyCase &c) {
    const Snapshot before = TakeSnapshot(dir_.path());
    RunResult r = RunExpanded(c.program, c.operands);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, T(c.expected_err));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
  }
};

// The mask is known by device and inode: another spelling, a hard link or a symbolic link of it is
// refused too. The message is the one the store would give for that output.
const EarlyCase kMaskAsOutput[] = {
    {"Lpx2d",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/mask.tif"},
     "{T}/mask.tif : file not stored.\n"},
    {"Lpx2dHardLink",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/masklink.tif"},
     "{T}/masklink.tif : file not stored.\n"},
    {"Lpx2dSymbolicLink",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/masksym.tif"},
     "{T}/masksym.tif : file not stored.\n"},
    {"Lpx3d",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", kForever, "{T}/masks"},
     "{T}/masks/0.tif : file not stored.\n"},
    {"Lpx3dOtherSpelling",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", kForever, "{T}/out/../masks/."},
     "{T}/out/../masks/./0.tif : file not stored.\n"},
    {"Rmp2d",
     "rmp_2d_x",
     {"{T}/mask.tif", "8", "{T}/mask.tif"},
     "{T}/mask.tif : file not stored.\n"},
    {"Rmp3d", "rmp_3d_z", {"{T}/masks", "16", "{T}/masks"}, "{T}/masks/0.tif : file not stored.\n"},
    {"Zom2d",
     "zom_2d",
     {"{T}/pot.tif", "{T}/mask.tif", "{T}/masklink.tif"},
     "{T}/masklink.tif : file not stored.\n"},
    {"Zom3d",
     "zom_3d",
     {"{T}/pots", "{T}/masks", "{T}/masks"},
     "{T}/masks/0.tif : file not stored.\n"},
    {"Blk2d", "blk_2d", {"{T}/mask.tif", "2", "{T}/mask.tif"}, "{T}/mask.tif : file not stored.\n"},
    // Numbered names that happen to be those of the mask's slices.
    {"Blk3d", "blk_3d", {"{T}/masks", "2", "{T}/masks"}, "{T}/masks/0.tif : file not stored.\n"},
    {"Grm2d",
     "grm_2d_x",
     {"{T}/mask.tif", "{T}/pot.tif", "8", "{T}/mask.tif"},
     "{T}/mask.tif : file not stored.\n"},
    {"Grm3d",
     "grm_3d_z",
     {"{T}/masks", "{T}/pots", "1.5", "8", "{T}/masks"},
     "{T}/masks/0.tif : file not stored.\n"},
};

class MaskAsOutput : public EarlyChecks, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(MaskAsOutput, IsRefusedBeforeAnyWork) { ExpectRefusedUntouched(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Programs, MaskAsOutput, ::testing::ValuesIn(kMaskAsOutput),
                         [](const ::testing::TestParamInfo<EarlyCase> &info) {
                           return info.param.name;
                         });

// Outputs that no store could create, found once everything is loaded and before the first sweep,
// with the message of the store that would have failed first; nothing is left behind.
const EarlyCase kUnstorable[] = {
    {"Lpx2dMissingDirectory",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/none/new.tif"},
     "{T}/none/new.tif : file not stored.\n"},
    {"Lpx2dOutputIsADirectory",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/out"},
     "{T}/out : file not stored.\n"},
    {"Lpx2dParentIsAFile",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/pot.tif/new.tif"},
     "{T}/pot.tif/new.tif : file not stored.\n"},
    {"Lpx3dMissingDirectory",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", kForever, "{T}/none"},
     "{T}/none/0.tif : file not stored.\n"},
    {"Lpx3dParentIsAFile",
     "lpx_3d_y_lex32",
     {"{T}/masks", "{T}/pots", kForever, "{T}/pot.tif"},
     "{T}/pot.tif/0.tif : file not stored.\n"},
    // Slices 0 and 1 could be stored, slice 2 not: the store of slice 2 is the one that would fail.
    {"Lpx3dThirdSliceIsADirectory",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", kForever, "{T}/blocked"},
     "{T}/blocked/2.tif : file not stored.\n"},
};

class Unstorable : public EarlyChecks, public ::testing::WithParamInterface<EarlyCase> {
 protected:
  void SetUp() override {
    EarlyChecks::SetUp();
    MakeDir(dir_ / "blocked");
    MakeDir(dir_ / "blocked/2.tif");
  }
};

TEST_P(Unstorable, IsFoundBeforeTheSweeps) { ExpectRefusedUntouched(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Outputs, Unstorable, ::testing::ValuesIn(kUnstorable),
                         [](const ::testing::TestParamInfo<EarlyCase> &info) {
                           return info.param.name;
                         });

// Faults found while loading keep their place before the output check.
const EarlyCase kLoadingFirst[] = {
    {"Lpx2dMissingMask",
     "lpx_2d_x_rb64",
     {"{T}/nomask.tif", "{T}/pot.tif", kForever, "{T}/none/new.tif"},
     "{T}/nomask.tif : file not found.\n"},
    {"Lpx2dSizes",
     "lpx_2d_x_rb64",
     {"{T}/small.tif", "{T}/pot.tif", kForever, "{T}/none/new.tif"},
     "pixel number not match.\n"},
    {"Lpx2dCount",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", "many", "{T}/none/new.tif"},
     "bad relaxation iteration count.\n"},
    {"Lpx3dCount",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", "-1", "{T}/none"},
     "bad relaxation iteration count.\n"},
    // The narrow slice is read by the kernel's loading pass, after the listing.
    {"Lpx3dNarrowSlice",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/narrow", kForever, "{T}/none"},
     "pixel number not match.\n"},
};

class LoadingFirst : public EarlyChecks, public ::testing::WithParamInterface<EarlyCase> {
 protected:
  void SetUp() override {
    EarlyChecks::SetUp();
    WriteImage(dir_ / "small.tif", MakeImage(3, 3, 1, [](int, int) { return 1; }));
    MakeDir(dir_ / "narrow");
    for (int k = 0; k < kSlices; ++k)
      WriteImage(dir_ / ("narrow/" + std::to_string(k) + ".tif"),
                 MakeImage(k == 2 ? kSize - 1 : kSize, kSize, 16, [](int, int) { return 7; }));
  }
};

TEST_P(LoadingFirst, KeepsItsMessage) { ExpectRefusedUntouched(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Faults, LoadingFirst, ::testing::ValuesIn(kLoadingFirst),
                         [](const ::testing::TestParamInfo<EarlyCase> &info) {
                           return info.param.name;
                         });

// The check opens nothing that stays: a run that stores its output leaves exactly that output.
TEST_F(EarlyChecks, CheckLeavesNothingBehind) {
  RunResult r = RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "1", "{T}/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir_ / "out"), (std::vector<std::string>{"0.tif", "1.tif", "2.tif", "3.tif"}));
  r = RunExpanded("lpx_2d_x_rb64", {"{T}/mask.tif", "{T}/pot.tif", "1", "{T}/out/new.tif"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir_ / "out"),
            (std::vector<std::string>{"0.tif", "1.tif", "2.tif", "3.tif", "new.tif"}));
}

// Writing to a FIFO would wait for a reader that may never come; it is no file to replace either.
TEST_F(EarlyChecks, FifoAsOutputIsRefusedNotOpened) {
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  const EarlyCase cases[] = {
      {"Rmp2d", "rmp_2d_x", {"4", "3", "8", "{T}/fifo"}, "{T}/fifo : file not stored.\n"},
      {"Lpx2d",
       "lpx_2d_x_rb64",
       {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/fifo"},
       "{T}/fifo : file not stored.\n"},
  };
  for (const EarlyCase &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedUntouched(c);
  }
}

// A result line that standard output does not take: one line on standard error, status 1.
struct PrintCase {
  const char *name;
  const char *program;
  std::vector<std::string> operands;
};
// Listed by name rather than as raw bytes.
void PrintTo(const PrintCase &c, std::ostream *os) { *os << c.name; }

const PrintCase kPrinting[] = {
    {"Lpx2d", "lpx_2d_x_rb64", {"{T}/mask.tif", "{T}/pot.tif", "2", "{T}/out/new.tif"}},
    {"Lpx3d", "lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "2", "{T}/out"}},
    {"Grm2dSummary", "grm_2d_x", {"{T}/mask.tif", "{T}/pot.tif"}},
    {"Grm2dImage", "grm_2d_y", {"{T}/mask.tif", "{T}/pot.tif", "8", "{T}/out/grm.tif"}},
    {"Grm3dSummary", "grm_3d_z", {"{T}/masks", "{T}/pots"}},
    {"Grm3dImage", "grm_3d_x", {"{T}/masks", "{T}/pots", "1.5", "8", "{T}/out"}},
};

class FullStandardOutput : public EarlyChecks, public ::testing::WithParamInterface<PrintCase> {};

TEST_P(FullStandardOutput, IsAFailure) {
  const PrintCase &c = GetParam();
  std::vector<std::string> argv{"/bin/sh", "-c", "exec \"$0\" \"$@\" >/dev/full",
                                BinPath(c.program)};
  for (const std::string &operand : c.operands) argv.push_back(T(operand));
  RunResult r = ::Run(argv);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WithoutSanitizerWarnings(r.err), "standard output not written.\n");
  // The same run with its output taken ends well.
  r = RunExpanded(c.program, c.operands);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 1u) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Programs, FullStandardOutput, ::testing::ValuesIn(kPrinting),
                         [](const ::testing::TestParamInfo<PrintCase> &info) {
                           return info.param.name;
                         });

// Only a regular file is an image: a FIFO (which would block the reader), a directory or a device,
// given as an image or found in a slice directory, is refused as a file that cannot be opened.
const EarlyCase kNotAFile[] = {
    {"FifoAsMask2d",
     "lpx_2d_x_rb64",
     {"{T}/fifo", "{T}/pot.tif", "2", "{T}/out/new.tif"},
     "{T}/fifo : file not found.\n"},
    {"FifoAsPotential2d", "grm_2d_x", {"{T}/mask.tif", "{T}/fifo"}, "{T}/fifo : file not found.\n"},
    {"FifoAsSizeMask2d",
     "rmp_2d_x",
     {"{T}/fifo", "8", "{T}/out/new.tif"},
     "{T}/fifo : file not found.\n"},
    {"FifoAsOld2d",
     "zom_2d",
     {"{T}/fifo", "4", "4", "{T}/out/new.tif"},
     "{T}/fifo : file not found.\n"},
    {"FifoAsMaskToCoarsen",
     "blk_2d",
     {"{T}/fifo", "2", "{T}/out/new.tif"},
     "{T}/fifo : file not found.\n"},
    {"DirectoryAsImage",
     "lpx_2d_x_rb64",
     {"{T}/masks", "{T}/pot.tif", "2", "{T}/out/new.tif"},
     "{T}/masks : file not found.\n"},
    {"DeviceAsImage",
     "zom_2d",
     {"/dev/zero", "4", "4", "{T}/out/new.tif"},
     "/dev/zero : file not found.\n"},
    {"FifoInMaskStack",
     "lpx_3d_z_rb64",
     {"{T}/withfifo", "{T}/pots", "2", "{T}/out"},
     "{T}/withfifo/fifo : file not found.\n"},
    {"FifoInStackToRamp",
     "rmp_3d_z",
     {"{T}/withfifo", "8", "{T}/out"},
     "{T}/withfifo/fifo : file not found.\n"},
    {"FifoInStackToResample",
     "zom_3d",
     {"{T}/withfifo", "4", "4", "4", "{T}/out"},
     "{T}/withfifo/fifo : file not found.\n"},
    {"FifoInStackToCoarsen",
     "blk_3d",
     {"{T}/withfifo", "2", "{T}/out"},
     "{T}/withfifo/fifo : file not found.\n"},
    {"FifoInPotentialStack",
     "grm_3d_z",
     {"{T}/masks", "{T}/withfifo"},
     "{T}/withfifo/fifo : file not found.\n"},
    {"DirectoryInStack",
     "blk_3d",
     {"{T}/withdir", "2", "{T}/out"},
     "{T}/withdir/sub : file not found.\n"},
};

class NotAFile : public EarlyChecks, public ::testing::WithParamInterface<EarlyCase> {
 protected:
  void SetUp() override {
    EarlyChecks::SetUp();
    ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
    MakeDir(dir_ / "withfifo");
    MakeDir(dir_ / "withdir");
    for (int k = 0; k < kSlices; ++k) {
      const std::string name = std::to_string(k) + ".tif";
      WriteBytes(dir_ / ("withfifo/" + name), ReadBytes(dir_ / ("masks/" + name)));
      WriteBytes(dir_ / ("withdir/" + name), ReadBytes(dir_ / ("masks/" + name)));
    }
    // Listed last in name order, so only the listing's own order decides when it is read.
    ASSERT_EQ(mkfifo((dir_ / "withfifo/fifo").c_str(), 0644), 0);
    MakeDir(dir_ / "withdir/sub");
  }
};

TEST_P(NotAFile, IsRefusedAtOnce) { ExpectRefusedUntouched(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Inputs, NotAFile, ::testing::ValuesIn(kNotAFile),
                         [](const ::testing::TestParamInfo<EarlyCase> &info) {
                           return info.param.name;
                         });

}  // namespace
