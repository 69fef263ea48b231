// Every numeric operand of every program, in every form a user might type: a whole number is
// decimal digits and nothing else, within its operand's range, and the largest amplitude a plain
// or exponent decimal number above 0. Any other form ends the run with that operand's message and
// status 1 before anything is written; the forms accepted give the same run as the plain number.
// "{T}" stands for the test's directory, "{N}" for the operand under test and "{OUT}" for a fresh
// directory that receives the output of one run.
#include <ostream>
#include <string>
#include <vector>

#include "tests/faults/faults_fixture.h"

namespace {

enum Kind { kSweepCount, kSize, kBlockSize, kBits, kLargest };

struct Slot {
  const char *name;
  const char *program;
  std::vector<std::string> operands;
  Kind kind;
  const char *plain;  // a valid value, written plainly
};
void PrintTo(const Slot &s, std::ostream *os) { *os << s.name; }

const char *MessageOf(Kind kind) {
  switch (kind) {
    case kSweepCount: return "bad relaxation iteration count.\n";
    case kSize: return "bad pixel number.\n";
    case kBlockSize: return "bad block size.\n";
    case kBits: return "bad bits per sample (BPS).\n";
    case kLargest: return "bad largest amplitude.\n";
  }
  return "";
}

const std::string kLongDigits(400, '9');  // beyond every range, and beyond a double's

// Forms that no whole-number operand takes, whatever its range.
const std::vector<std::string> kNotWhole = {"",    "+5",  "-0",   "-5",     " 5",  "5 ",    "\t5",
                                            "5\n", "1e4", "0x10", "2000.5", "5.",  "12abc", "1O00",
                                            "20k", "2x",  "8bit", "8.0",    "abc", "5,000"};

// Whole numbers that the range of the operand refuses: beyond every range 2^32, 2^64 + 7 (which
// wraps to 7 in 64 bits) and 400 digits, then the operand's own edges.
std::vector<std::string> OutOfRange(Kind kind) {
  if (kind == kLargest) return {};
  std::vector<std::string> forms = {"4294967296", "18446744073709551623", kLongDigits};
  if (kind == kSweepCount) forms.push_back("4294967297");  // wraps to 1 in 32 bits
  if (kind == kSize || kind == kBlockSize)
    forms.insert(forms.end(), {"0", "00", "2147483648", "4294967297"});
  if (kind == kBits) forms.insert(forms.end(), {"0", "17", "4294967304"});  // 4294967304 wraps to 8
  return forms;
}

// Forms that the largest amplitude refuses; 1e-400 rounds to 0, and 1 followed by 400 digits
// overflows.
const std::vector<std::string> kNotLargest = {
    "",       "0",     "0.0",    "0e9",    "-0.5",           "+0.5",     " 0.5",
    "0.5 ",   "0.5\n", "inf",    "INF",    "-inf",           "infinity", "nan",
    "NaN",    "1e999", "0x1p-1", "0x10",   "0.5x",           "1e",       "1e+",
    "5e-1.0", ".",     ".e1",    "e5",     "1.2.3",          "0,5",      "-1",
    "+1",     "0x1p3", "2x",     "1e-400", "1" + kLongDigits};

// Forms that name the same value as the slot's plain one.
std::vector<std::string> SameValue(const Slot &s) {
  if (s.kind == kLargest)  // plain "0.5"
    return {".5", "0.50", "5e-1", "5E-1", "0.05e1", "5.0e-01", "500e-3", "0.5e+0", "000.5"};
  return {std::string("0") + s.plain, std::string(40, '0') + s.plain};
}

const Slot kSlots[] = {
    {"Lpx2dCount",
     "lpx_2d_x_rb64",
     {"{T}/mask.tif", "{T}/pot.tif", "{N}", "{OUT}/new.tif"},
     kSweepCount,
     "3"},
    {"Lpx3dCount", "lpx_3d_z_rb64", {"{T}/masks", "{T}/pots", "{N}", "{OUT}"}, kSweepCount, "3"},
    {"Rmp2dNx", "rmp_2d_x", {"{N}", "3", "8", "{OUT}/r.tif"}, kSize, "4"},
    {"Rmp2dNy", "rmp_2d_y", {"4", "{N}", "8", "{OUT}/r.tif"}, kSize, "3"},
    {"Rmp2dBps", "rmp_2d_x", {"4", "3", "{N}", "{OUT}/r.tif"}, kBits, "8"},
    {"Rmp2dMaskBps", "rmp_2d_y", {"{T}/mask.tif", "{N}", "{OUT}/r.tif"}, kBits, "12"},
    {"Rmp3dNx", "rmp_3d_x", {"{N}", "3", "2", "8", "{OUT}"}, kSize, "4"},
    {"Rmp3dNy", "rmp_3d_y", {"4", "{N}", "2", "8", "{OUT}"}, kSize, "3"},
    {"Rmp3dNz", "rmp_3d_z", {"4", "3", "{N}", "8", "{OUT}"}, kSize, "2"},
    {"Rmp3dBps", "rmp_3d_z", {"4", "3", "2", "{N}", "{OUT}"}, kBits, "16"},
    {"Rmp3dMaskBps", "rmp_3d_z", {"{T}/masks", "{N}", "{OUT}"}, kBits, "1"},
    {"Zom2dNx", "zom_2d", {"{T}/pot.tif", "{N}", "3", "{OUT}/z.tif"}, kSize, "4"},
    {"Zom2dNy", "zom_2d", {"{T}/pot.tif", "4", "{N}", "{OUT}/z.tif"}, kSize, "3"},
    {"Zom3dNx", "zom_3d", {"{T}/pots", "{N}", "3", "2", "{OUT}"}, kSize, "4"},
    {"Zom3dNy", "zom_3d", {"{T}/pots", "4", "{N}", "2", "{OUT}"}, kSize, "3"},
    {"Zom3dNz", "zom_3d", {"{T}/pots", "4", "3", "{N}", "{OUT}"}, kSize, "2"},
    {"Blk2dBxy", "blk_2d", {"{T}/mask.tif", "{N}", "{OUT}/b.tif"}, kBlockSize, "3"},
    {"Blk2dBx", "blk_2d", {"{T}/mask.tif", "{N}", "2", "{OUT}/b.tif"}, kBlockSize, "3"},
    {"Blk2dBy", "blk_2d", {"{T}/mask.tif", "2", "{N}", "{OUT}/b.tif"}, kBlockSize, "3"},
    {"Blk3dBxyz", "blk_3d", {"{T}/masks", "{N}", "{OUT}"}, kBlockSize, "3"},
    {"Blk3dBx", "blk_3d", {"{T}/masks", "{N}", "2", "2", "{OUT}"}, kBlockSize, "3"},
    {"Blk3dBy", "blk_3d", {"{T}/masks", "2", "{N}", "2", "{OUT}"}, kBlockSize, "3"},
    {"Blk3dBz", "blk_3d", {"{T}/masks", "2", "2", "{N}", "{OUT}"}, kBlockSize, "3"},
    {"Grm2dBps", "grm_2d_x", {"{T}/mask.tif", "{T}/pot.tif", "{N}", "{OUT}/g.tif"}, kBits, "8"},
    {"Grm2dLargest",
     "grm_2d_y",
     {"{T}/mask.tif", "{T}/pot.tif", "{N}", "8", "{OUT}/g.tif"},
     kLargest,
     "0.5"},
    {"Grm2dFixedBps",
     "grm_2d_x",
     {"{T}/mask.tif", "{T}/pot.tif", "0.5", "{N}", "{OUT}/g.tif"},
     kBits,
     "8"},
    {"Grm3dBps", "grm_3d_z", {"{T}/masks", "{T}/pots", "{N}", "{OUT}"}, kBits, "8"},
    {"Grm3dLargest", "grm_3d_x", {"{T}/masks", "{T}/pots", "{N}", "8", "{OUT}"}, kLargest, "0.5"},
    {"Grm3dFixedBps", "grm_3d_z", {"{T}/masks", "{T}/pots", "0.5", "{N}", "{OUT}"}, kBits, "8"},
};

std::string Printable(const std::string &form) {
  std::string out = "\"";
  for (const char c : form) out += c == '\n' ? "\\n" : c == '\t' ? "\\t" : std::string(1, c);
  return out + "\"";
}

class OperandForm : public FaultsFixture, public ::testing::WithParamInterface<Slot> {
 protected:
  // Runs the slot's program with `form` in place of the operand, its output going to the existing
  // directory `out` under the test's directory, so that only the form can make the run fail.
  RunResult RunWith(const std::string &form, const std::string &out) {
    std::vector<std::string> operands;
    for (std::string operand : GetParam().operands) {
      if (operand == "{N}") operand = form;
      const size_t at = operand.find("{OUT}");
      if (at != std::string::npos) operand.replace(at, 5, "{T}/" + out);
      operands.push_back(operand);
    }
    return RunExpanded(GetParam().program, operands);
  }
};

TEST_P(OperandForm, OtherFormsAreRefusedBeforeAnythingIsWritten) {
  const Slot &s = GetParam();
  std::vector<std::string> forms = s.kind == kLargest ? kNotLargest : kNotWhole;
  for (const std::string &form : OutOfRange(s.kind)) forms.push_back(form);
  MakeDir(dir_ / "out");
  for (const std::string &form : forms) {
    SCOPED_TRACE(Printable(form));
    const Snapshot before = TakeSnapshot(dir_.path());
    const RunResult r = RunWith(form, "out");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, MessageOf(s.kind));
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(TakeSnapshot(dir_.path()) == before);
  }
}

TEST_P(OperandForm, FormsOfTheSameValueGiveTheSameRun) {
  const Slot &s = GetParam();
  MakeDir(dir_ / "plain");
  const RunResult plain = RunWith(s.plain, "plain");
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(plain.err, "");
  const Snapshot written = TakeSnapshot(dir_ / "plain");
  ASSERT_FALSE(written.empty());
  int run = 0;
  for (const std::string &form : SameValue(s)) {
    SCOPED_TRACE(Printable(form));
    const std::string out = "same" + std::to_string(run++);
    MakeDir(dir_ / out);
    const RunResult r = RunWith(form, out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, plain.out);
    EXPECT_TRUE(TakeSnapshot(dir_ / out) == written);
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, OperandForm, ::testing::ValuesIn(kSlots),
                         [](const ::testing::TestParamInfo<Slot> &info) {
                           return info.param.name;
                         });

// The edges of the ranges that a run can reach in a test: no sweep at all, one bit and sixteen bits
// per sample, a size of 1, and the least amplitude above 0.
const Slot kEdges[] = {
    {"NoSweep",
     "lpx_2d_y_lex32",
     {"{T}/mask.tif", "{T}/pot.tif", "{N}", "{OUT}/new.tif"},
     kSweepCount,
     "0"},
    {"OneBit", "rmp_2d_x", {"4", "3", "{N}", "{OUT}/r.tif"}, kBits, "1"},
    {"SixteenBits", "grm_3d_y", {"{T}/masks", "{T}/pots", "{N}", "{OUT}"}, kBits, "16"},
    {"SizeOne", "zom_3d", {"{T}/pots", "1", "1", "{N}", "{OUT}"}, kSize, "1"},
    {"BlockOne", "blk_2d", {"{T}/mask.tif", "{N}", "{OUT}/b.tif"}, kBlockSize, "1"},
    {"LeastAmplitude",
     "grm_2d_x",
     {"{T}/mask.tif", "{T}/pot.tif", "{N}", "16", "{OUT}/g.tif"},
     kLargest,
     "4.9e-324"},
};

class OperandEdge : public OperandForm {};

TEST_P(OperandEdge, IsAccepted) {
  MakeDir(dir_ / "out");
  const RunResult r = RunWith(GetParam().plain, "out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(TakeSnapshot(dir_ / "out").empty());
}

INSTANTIATE_TEST_SUITE_P(Programs, OperandEdge, ::testing::ValuesIn(kEdges),
                         [](const ::testing::TestParamInfo<Slot> &info) {
                           return info.param.name;
                         });

}  // namespace
