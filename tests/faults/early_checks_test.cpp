// What ends a run before its work, or at its very end, instead of passing as success: an output
// that would replace the program's own mask, an output the run could never store (found before
// the work, with the tests the store will meet: an empty operand, a stack directory that holds
// something else, a name the rename could not replace, a directory another run holds), a result
// line that standard output did not take, and an image that is no regular file. The relaxation
// runs here ask for 2^32 - 1 sweeps: a check placed after the sweeps shows as a hang, which the
// test's time limit turns into a failure.
#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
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

// A terminal cannot take the step back that completes the header: refused before the work, with
// nothing sent to it and nothing printed, as every output the store would refuse. A device that can
// be positioned is written in place.
TEST_F(EarlyChecks, TerminalAsOutputIsRefusedBeforeTheWork) {
  RunResult r = RunExpanded("lpx_2d_x_rb64", {"{T}/mask.tif", "{T}/pot.tif", "1", "/dev/null"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Lines(r.out).size(), 1u);
  PseudoTerminal terminal;
  if (!terminal.ok()) GTEST_SKIP() << "no pseudo-terminal";
  ASSERT_EQ(symlink(terminal.path().c_str(), (dir_ / "tty").c_str()), 0);
  const EarlyCase cases[] = {
      {"Lpx2d",
       "lpx_2d_x_rb64",
       {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/tty"},
       "{T}/tty : file not stored.\n"},
      {"Grm2d",
       "grm_2d_x",
       {"{T}/mask.tif", "{T}/pot.tif", "8", "{T}/tty"},
       "{T}/tty : file not stored.\n"},
      {"Rmp2d", "rmp_2d_y", {"4", "3", "8", "{T}/tty"}, "{T}/tty : file not stored.\n"},
  };
  for (const EarlyCase &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectRefusedUntouched(c);
    EXPECT_EQ(terminal.Received(), "");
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

// An empty path operand (an unset shell variable) names nothing: each is refused with the message
// the program gives for that path when it cannot be opened, never taken for the current directory
// or joined into "/name" at the root. Run in the test's directory, which stays as it was.
const EarlyCase kEmptyOperands[] = {
    {"Lpx3dMask",
     "lpx_3d_z_rb64",
     {"", "{T}/pots", kForever, "{T}/out"},
     " : directory not open.\n"},
    {"Lpx3dOld",
     "lpx_3d_z_rb64",
     {"{T}/masks", "", kForever, "{T}/out"},
     " : directory not open.\n"},
    {"Lpx3dNew",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", kForever, ""},
     " : directory not open.\n"},
    {"Lpx2dMask",
     "lpx_2d_x_rb64",
     {"", "{T}/pot.tif", kForever, "{T}/out/new.tif"},
     " : file not found.\n"},
    {"Lpx2dOld",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "", kForever, "{T}/out/new.tif"},
     " : file not found.\n"},
    {"Lpx2dNew",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", kForever, ""},
     " : file not stored.\n"},
    {"Rmp3dMask", "rmp_3d_z", {"", "8", "{T}/out"}, " : directory not open.\n"},
    {"Rmp3dData", "rmp_3d_z", {"{T}/masks", "8", ""}, " : directory not open.\n"},
    {"Rmp3dDataOfNumbers", "rmp_3d_z", {"4", "4", "4", "16", ""}, " : directory not open.\n"},
    {"Rmp2dMask", "rmp_2d_x", {"", "8", "{T}/out/new.tif"}, " : file not found.\n"},
    {"Rmp2dData", "rmp_2d_x", {"4", "3", "8", ""}, " : file not stored.\n"},
    {"Zom3dOld", "zom_3d", {"", "4", "4", "4", "{T}/out"}, " : directory not open.\n"},
    {"Zom3dMask", "zom_3d", {"{T}/pots", "", "{T}/out"}, " : directory not open.\n"},
    {"Zom3dNew", "zom_3d", {"{T}/pots", "4", "4", "4", ""}, " : directory not open.\n"},
    {"Zom2dOld", "zom_2d", {"", "4", "4", "{T}/out/new.tif"}, " : file not found.\n"},
    {"Zom2dMask", "zom_2d", {"{T}/pot.tif", "", "{T}/out/new.tif"}, " : file not found.\n"},
    {"Zom2dNew", "zom_2d", {"{T}/pot.tif", "4", "4", ""}, " : file not stored.\n"},
    {"Blk3dOld", "blk_3d", {"", "2", "{T}/out"}, " : directory not open.\n"},
    {"Blk3dNew", "blk_3d", {"{T}/masks", "2", ""}, " : directory not open.\n"},
    {"Blk2dOld", "blk_2d", {"", "2", "{T}/out/new.tif"}, " : file not found.\n"},
    {"Blk2dNew", "blk_2d", {"{T}/mask.tif", "2", ""}, " : file not stored.\n"},
    {"Grm3dMask", "grm_3d_z", {"", "{T}/pots"}, " : directory not open.\n"},
    {"Grm3dData", "grm_3d_z", {"{T}/masks", ""}, " : directory not open.\n"},
    {"Grm3dOutput", "grm_3d_z", {"{T}/masks", "{T}/pots", "8", ""}, " : directory not open.\n"},
    {"Grm2dMask", "grm_2d_x", {"", "{T}/pot.tif"}, " : file not found.\n"},
    {"Grm2dData", "grm_2d_x", {"{T}/mask.tif", ""}, " : file not found.\n"},
    {"Grm2dOutput", "grm_2d_x", {"{T}/mask.tif", "{T}/pot.tif", "8", ""}, " : file not stored.\n"},
};

class EmptyOperand : public EarlyChecks, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(EmptyOperand, IsRefusedAsAPathThatCannotBeOpened) {
  const EarlyCase &c = GetParam();
  const Snapshot before = TakeSnapshot(dir_.path());
  std::vector<std::string> operands;
  for (const std::string &operand : c.operands) operands.push_back(T(operand));
  const RunResult r = RunProgram(c.program, operands, dir_.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(WithoutSanitizerWarnings(r.err), c.expected_err);
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

INSTANTIATE_TEST_SUITE_P(Programs, EmptyOperand, ::testing::ValuesIn(kEmptyOperands),
                         [](const ::testing::TestParamInfo<EarlyCase> &info) {
                           return info.param.name;
                         });

// A stack directory holds one stack: the output directory may hold nothing but the names its
// stack replaces. Anything else would be listed with the new stack, so the run is refused before
// its work, naming the first such entry in byte-wise order.
const EarlyCase kStrayEntries[] = {
    // The mask directory as output, its slices named otherwise than the potential's.
    {"MaskDirectoryAsOutput",
     "lpx_3d_z_rb64",
     {"{T}/named", "{T}/pots", kForever, "{T}/named"},
     "{T}/named/slice_00.tif : stray file in output directory.\n"},
    // "In place" over slices named otherwise (tiffsplit's names).
    {"Rmp3dOverOtherNames",
     "rmp_3d_z",
     {"64", "64", "4", "16", "{T}/split"},
     "{T}/split/xaaa.tif : stray file in output directory.\n"},
    {"Zom3dInPlaceOverOtherNames",
     "zom_3d",
     {"{T}/split", "64", "64", "4", "{T}/split"},
     "{T}/split/xaaa.tif : stray file in output directory.\n"},
    // Fewer slices in place: the old slices 2 and 3 would stay.
    {"Zom3dInPlaceToFewerSlices",
     "zom_3d",
     {"{T}/pots", "64", "64", "2", "{T}/pots"},
     "{T}/pots/2.tif : stray file in output directory.\n"},
    {"Lpx3dOverALongerStack",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", kForever, "{T}/five"},
     "{T}/five/4.tif : stray file in output directory.\n"},
    {"Blk3dBesideAFile",
     "blk_3d",
     {"{T}/masks", "2", "{T}/notes"},
     "{T}/notes/notes.txt : stray file in output directory.\n"},
    {"Grm3dBesideADirectory",
     "grm_3d_z",
     {"{T}/masks", "{T}/pots", "8", "{T}/sub"},
     "{T}/sub/deeper : stray file in output directory.\n"},
};

class StrayEntries : public EarlyChecks, public ::testing::WithParamInterface<EarlyCase> {
 protected:
  void SetUp() override {
    EarlyChecks::SetUp();
    for (const char *d : {"named", "split", "five", "notes", "sub", "sub/deeper"})
      MakeDir(dir_ / d);
    const char *const kSplitNames[] = {"xaaa.tif", "xaab.tif", "xaac.tif", "xaad.tif"};
    for (int k = 0; k < kSlices; ++k) {
      const std::string name = std::to_string(k) + ".tif";
      WriteBytes(dir_ / ("named/slice_0" + name), ReadBytes(dir_ / ("masks/" + name)));
      WriteBytes(dir_ / ("split/" + std::string(kSplitNames[k])),
                 ReadBytes(dir_ / ("pots/" + name)));
      WriteBytes(dir_ / ("five/" + name), ReadBytes(dir_ / ("pots/" + name)));
    }
    WriteBytes(dir_ / "five/4.tif", ReadBytes(dir_ / "pots/0.tif"));
    WriteText(dir_ / "notes/notes.txt", "how the mask was made\n");
  }
};

TEST_P(StrayEntries, AreRefusedBeforeAnyWork) { ExpectRefusedUntouched(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Outputs, StrayEntries, ::testing::ValuesIn(kStrayEntries),
                         [](const ::testing::TestParamInfo<EarlyCase> &info) {
                           return info.param.name;
                         });

// A temporary that an uncatchable kill left is no stray entry: the next run that holds the
// directory removes it.
TEST_F(EarlyChecks, TemporaryOfAKilledRunIsNoStrayEntry) {
  WriteBytes(dir_ / "out/.slicelap-Ab12Cd", {'I', 'I'});
  const RunResult r = RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "1", "{T}/out"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ListDir(dir_ / "out"), (std::vector<std::string>{"0.tif", "1.tif", "2.tif", "3.tif"}));
}

// Takes an advisory lock on a directory, as a run of the suite that stores there does.
class DirectoryLock {
 public:
  DirectoryLock(const std::string &directory, int operation)
      : fd_(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    locked_ = fd_ >= 0 && flock(fd_, operation | LOCK_NB) == 0;
  }
  ~DirectoryLock() {
    if (fd_ >= 0) close(fd_);
  }
  bool locked() const { return locked_; }

 private:
  int fd_;
  bool locked_;
};

// Runs that would store into a directory that another run holds (as the test holds "out" and
// "pots" here), refused at once: the relaxations never start their 2^32 - 1 sweeps.
const EarlyCase kHeld[] = {
    {"Lpx3d",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", kForever, "{T}/out"},
     "{T}/out : output directory in use by another run.\n"},
    {"Lpx3dInPlace",
     "lpx_3d_z_rb64",
     {"{T}/masks", "{T}/pots", kForever, "{T}/pots"},
     "{T}/pots : output directory in use by another run.\n"},
    {"Rmp3d",
     "rmp_3d_z",
     {"{T}/masks", "8", "{T}/out"},
     "{T}/out : output directory in use by another run.\n"},
    {"Zom3d",
     "zom_3d",
     {"{T}/pots", "4", "4", "4", "{T}/out"},
     "{T}/out : output directory in use by another run.\n"},
    {"Blk3d",
     "blk_3d",
     {"{T}/masks", "2", "{T}/out"},
     "{T}/out : output directory in use by another run.\n"},
    {"Grm3d",
     "grm_3d_z",
     {"{T}/masks", "{T}/pots", "8", "{T}/out"},
     "{T}/out : output directory in use by another run.\n"},
    {"Lpx2d",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/out/new.tif"},
     "{T}/out/new.tif : output directory in use by another run.\n"},
    {"Rmp2d",
     "rmp_2d_x",
     {"4", "3", "8", "{T}/out/new.tif"},
     "{T}/out/new.tif : output directory in use by another run.\n"},
    {"Zom2d",
     "zom_2d",
     {"{T}/pot.tif", "4", "4", "{T}/out/new.tif"},
     "{T}/out/new.tif : output directory in use by another run.\n"},
    {"Blk2d",
     "blk_2d",
     {"{T}/mask.tif", "2", "{T}/out/new.tif"},
     "{T}/out/new.tif : output directory in use by another run.\n"},
    {"Grm2d",
     "grm_2d_x",
     {"{T}/mask.tif", "{T}/pot.tif", "8", "{T}/out/new.tif"},
     "{T}/out/new.tif : output directory in use by another run.\n"},
};

class HeldDirectory : public EarlyChecks, public ::testing::WithParamInterface<EarlyCase> {};

TEST_P(HeldDirectory, IsRefusedAtOnce) {
  const DirectoryLock out(dir_ / "out", LOCK_EX), pots(dir_ / "pots", LOCK_EX);
  ASSERT_TRUE(out.locked() && pots.locked());
  ExpectRefusedUntouched(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Programs, HeldDirectory, ::testing::ValuesIn(kHeld),
                         [](const ::testing::TestParamInfo<EarlyCase> &info) {
                           return info.param.name;
                         });

// Runs that store single files share their directory: with one holding "out" as they do, every 2D
// program stores into it, while a stack, which needs the directory alone, is refused.
TEST_F(EarlyChecks, SingleFilesShareTheirDirectory) {
  const DirectoryLock out(dir_ / "out", LOCK_SH);
  ASSERT_TRUE(out.locked());
  const std::vector<std::vector<std::string>> runs = {
      {"lpx_2d_x_rb64", "{T}/mask.tif", "{T}/pot.tif", "1", "{T}/out/lpx.tif"},
      {"rmp_2d_x", "4", "3", "8", "{T}/out/rmp.tif"},
      {"zom_2d", "{T}/pot.tif", "4", "4", "{T}/out/zom.tif"},
      {"blk_2d", "{T}/mask.tif", "2", "{T}/out/blk.tif"},
      {"grm_2d_x", "{T}/mask.tif", "{T}/pot.tif", "8", "{T}/out/grm.tif"},
  };
  for (const std::vector<std::string> &run : runs) {
    const RunResult r = RunExpanded(run[0], std::vector<std::string>(run.begin() + 1, run.end()));
    EXPECT_EQ(r.status, 0) << run[0] << ": " << r.err;
  }
  EXPECT_EQ(ListDir(dir_ / "out"),
            (std::vector<std::string>{"blk.tif", "grm.tif", "lpx.tif", "rmp.tif", "zom.tif"}));
  ExpectRefusedUntouched({"Rmp3d",
                          "rmp_3d_z",
                          {"4", "3", "2", "8", "{T}/out"},
                          "{T}/out : output directory in use by another run.\n"});
}

// Reading is never held back: the stacks a run reads may be held by another.
TEST_F(EarlyChecks, ReadingIsNeverHeldBack) {
  const DirectoryLock masks(dir_ / "masks", LOCK_EX), pots(dir_ / "pots", LOCK_EX);
  ASSERT_TRUE(masks.locked() && pots.locked());
  RunResult r = RunExpanded("grm_3d_z", {"{T}/masks", "{T}/pots"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "1", "{T}/out"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Starts a program in the background, its output thrown away.
pid_t StartProgram(const std::string &program, const std::vector<std::string> &operands) {
  std::vector<std::string> argv{BinPath(program)};
  argv.insert(argv.end(), operands.begin(), operands.end());
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  return pid;
}

// A relaxation in place that has checked its outputs and is sweeping holds its directory: a second
// run that would store there is refused at once, and a Ctrl-C to the first leaves the stack as it
// was.
TEST_F(EarlyChecks, SecondRunIsRefusedWhileTheFirstSweeps) {
  const Snapshot before = TakeSnapshot(dir_.path());
  const pid_t first =
      StartProgram("lpx_3d_z_rb64", {T("{T}/masks"), T("{T}/pots"), kForever, T("{T}/pots")});
  ASSERT_GT(first, 0);
  // The first run holds "pots" from its start.
  bool held = false;
  for (int i = 0; i < 2000 && !held; ++i) {
    held = !DirectoryLock(dir_ / "pots", LOCK_SH).locked();
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(held);
  const RunResult second =
      RunExpanded("lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", kForever, "{T}/pots"});
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, T("{T}/pots : output directory in use by another run.\n"));
  const RunResult ramp = RunExpanded("rmp_3d_z", {"64", "64", "4", "16", "{T}/pots"});
  EXPECT_EQ(ramp.err, T("{T}/pots : output directory in use by another run.\n"));
  kill(first, SIGINT);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, 0), first);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
}

// Sets the append-only and immutable flags of a file or directory (chattr +a, +i) to `flags`;
// false where the file system or the user cannot.
bool SetFlags(const std::string &path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
  if (fd < 0) return false;
  int current = 0;
  bool set = ioctl(fd, FS_IOC_GETFLAGS, &current) == 0;
  if (set) {
    current = (current & ~(FS_APPEND_FL | FS_IMMUTABLE_FL)) | flags;
    set = ioctl(fd, FS_IOC_SETFLAGS, &current) == 0;
  }
  close(fd);
  return set;
}

// Names that a rename can neither replace nor leave: the check finds them before the work, with
// the message of the store, and leaves nothing behind (in an append-only directory nothing it made
// could be removed again).
struct FlagCase {
  const char *name;
  const char *flagged;  // the path whose flag is set
  int flag;
  EarlyCase run;
};
// Listed by name rather than as raw bytes.
void PrintTo(const FlagCase &c, std::ostream *os) { *os << c.name; }

const FlagCase kFlagged[] = {
    {"AppendOnlySlice",
     "{T}/pots/2.tif",
     FS_APPEND_FL,
     {"",
      "lpx_3d_z_rb64",
      {"{T}/masks", "{T}/pots", kForever, "{T}/pots"},
      "{T}/pots/2.tif : file not stored.\n"}},
    {"ImmutableSlice",
     "{T}/pots/1.tif",
     FS_IMMUTABLE_FL,
     {"", "rmp_3d_z", {"64", "64", "4", "16", "{T}/pots"}, "{T}/pots/1.tif : file not stored.\n"}},
    {"AppendOnlyStackDirectory",
     "{T}/out",
     FS_APPEND_FL,
     {"",
      "grm_3d_z",
      {"{T}/masks", "{T}/pots", "8", "{T}/out"},
      "{T}/out/0.tif : file not stored.\n"}},
    {"AppendOnlyFile",
     "{T}/pot.tif",
     FS_APPEND_FL,
     {"",
      "lpx_2d_x_rb64",
      {"{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/pot.tif"},
      "{T}/pot.tif : file not stored.\n"}},
    {"AppendOnlyDirectory",
     "{T}/out",
     FS_APPEND_FL,
     {"", "rmp_2d_x", {"4", "3", "8", "{T}/out/new.tif"}, "{T}/out/new.tif : file not stored.\n"}},
};

class FlaggedName : public EarlyChecks, public ::testing::WithParamInterface<FlagCase> {
 protected:
  // Cleared again, so that the directory can be removed.
  void TearDown() override { SetFlags(T(GetParam().flagged), 0); }
};

TEST_P(FlaggedName, IsRefusedBeforeTheWork) {
  const FlagCase &c = GetParam();
  if (!SetFlags(T(c.flagged), c.flag))
    GTEST_SKIP() << "cannot set the append-only or immutable flag here (needs root on a file "
                    "system with the flags, such as ext4)";
  ExpectRefusedUntouched(c.run);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FlaggedName, ::testing::ValuesIn(kFlagged),
                         [](const ::testing::TestParamInfo<FlagCase> &info) {
                           return info.param.name;
                         });

// Where setpriv is, or "".
std::string Setpriv() {
  for (const char *path : {"/usr/bin/setpriv", "/bin/setpriv"})
    if (access(path, X_OK) == 0) return path;
  return "";
}

// In a sticky directory (/tmp) a name owned by another user may be replaced only by that user or
// the directory's owner: run as user 3 in a directory of user 1, a file of user 2 is refused before
// the sweeps, a name of its own or a new one is stored.
TEST_F(EarlyChecks, NameOfAnotherUserInAStickyDirectory) {
  const std::string setpriv = Setpriv();
  if (geteuid() != 0 || setpriv.empty())
    GTEST_SKIP() << "needs root and setpriv to give files to other users and run as one";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  for (const char *d : {"sticky", "stack"}) {
    MakeDir(dir_ / d);
    ASSERT_EQ(chown((dir_ / d).c_str(), 1, 1), 0);
    ASSERT_EQ(chmod((dir_ / d).c_str(), 01777), 0);
  }
  const struct {
    const char *file;
    uid_t owner;
  } kFiles[] = {{"sticky/other.tif", 2}, {"sticky/mine.tif", 3}, {"stack/0.tif", 3},
                {"stack/1.tif", 2},      {"stack/2.tif", 3},     {"stack/3.tif", 3}};
  for (const auto &f : kFiles) {
    WriteBytes(dir_ / f.file, ReadBytes(dir_ / "pot.tif"));
    ASSERT_EQ(chown((dir_ / f.file).c_str(), f.owner, f.owner), 0);
    ASSERT_EQ(chmod((dir_ / f.file).c_str(), 0666), 0);
  }
  const auto runAsUser3 = [&](const std::vector<std::string> &command) {
    std::vector<std::string> argv{setpriv, "--reuid=3", "--regid=3", "--clear-groups",
                                  BinPath(command[0])};
    for (size_t i = 1; i < command.size(); ++i) argv.push_back(T(command[i]));
    RunResult r = ::Run(argv);
    r.err = WithoutSanitizerWarnings(r.err);
    return r;
  };
  if (runAsUser3({"rmp_2d_x"}).status != 1)
    GTEST_SKIP() << "the programs cannot be run as user 3 from where they are built";
  const Snapshot before = TakeSnapshot(dir_.path());
  RunResult r = runAsUser3(
      {"lpx_2d_x_rb64", "{T}/mask.tif", "{T}/pot.tif", kForever, "{T}/sticky/other.tif"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, T("{T}/sticky/other.tif : file not stored.\n"));
  r = runAsUser3({"lpx_3d_z_rb64", "{T}/masks", "{T}/pots", kForever, "{T}/stack"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, T("{T}/stack/1.tif : file not stored.\n"));
  EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
  r = runAsUser3({"rmp_2d_x", "4", "3", "8", "{T}/sticky/mine.tif"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = runAsUser3({"rmp_2d_x", "4", "3", "8", "{T}/sticky/new.tif"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadImage(dir_ / "sticky/mine.tif").width, 4);
}

}  // namespace
